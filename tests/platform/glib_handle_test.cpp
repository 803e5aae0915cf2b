/*
 * Checks that the GLib wrappers keep reference counts and signal handlers in balance, with a
 * GSimpleAction as the object. The RefPtr test reads the object's own count as owners come and go;
 * the SignalConnection tests count handler calls in an int passed as the signal's user data.
 */
#include "platform/glib_handle.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace brindle {
namespace {

using ActionPtr = GObjectPtr<GSimpleAction>;

guint ref_count(GSimpleAction* action) { return G_OBJECT(action)->ref_count; }

TEST(RefPtr, CopiesTakeAReferenceAndEveryOwnerGivesItsOneBack) {
  auto action = ActionPtr::adopt(g_simple_action_new("a", nullptr));
  // Borrowed without taking a reference, so it does not disturb the counts and is valid only while
  // action owns the object.
  GSimpleAction* raw = action.get();
  {
    ActionPtr copy = action;
    ActionPtr shared = ActionPtr::ref(raw);
    // One reference from creation, taken over by adopt, one from the copy and one from ref.
    EXPECT_EQ(ref_count(raw), 3u);
    ActionPtr moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(ref_count(raw), 3u);
    // Gives back the reference moved held and takes one for shared: 3 - 1 + 1 = 3.
    moved = shared;
    EXPECT_EQ(ref_count(raw), 3u);
  }
  EXPECT_EQ(ref_count(raw), 1u);
}

void count_activation(GSimpleAction*, GVariant*, gpointer calls) { ++*static_cast<int*>(calls); }

TEST(SignalConnection, TheHandlerIsGoneWithTheConnection) {
  auto action = ActionPtr::adopt(g_simple_action_new("a", nullptr));
  int calls = 0;
  {
    SignalConnection connection(action.get(), "activate", G_CALLBACK(count_activation), &calls);
    g_action_activate(G_ACTION(action.get()), nullptr);
    SignalConnection moved = std::move(connection);
    g_action_activate(G_ACTION(action.get()), nullptr);
  }
  g_action_activate(G_ACTION(action.get()), nullptr);
  // The activations before and after the move both count; the one after the scope closed does not.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ref_count(action.get()), 1u) << "a connection holds its instance weakly";
}

TEST(SignalConnection, AnInstanceThatWentFirstIsLeftAlone) {
  int calls = 0;
  auto action = ActionPtr::adopt(g_simple_action_new("a", nullptr));
  SignalConnection connection(action.get(), "activate", G_CALLBACK(count_activation), &calls);
  // Drops the last reference, so the action is destroyed while the connection still refers to it.
  action = {};
  connection = SignalConnection();  // disconnects nothing, touches nothing freed
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace brindle
