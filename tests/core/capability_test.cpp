/*
 * Checks which shell commands the page may call. The capability is a map from a command's full
 * name to the grants it has, and check_shell_command decides from that map, the label of the
 * calling window and whether the page is the application's own. Some tests look at the map itself
 * and the others at the decisions, both granted and refused.
 */
#include "core/capability.hpp"

#include <gtest/gtest.h>

namespace {

using brindle::check_shell_command;

// Resolved on first use and then shared by the tests of this process; it is handed out as const,
// so no test can change what another sees.
const brindle::Capability& capability() {
  static const brindle::Capability resolved = brindle::resolved_capability();
  return resolved;
}

TEST(Capability, ResolvesToExactlyTheGrantedShellCommands) {
  // An exact count, so granting or withdrawing a command fails here even if no other test names
  // it.
  EXPECT_EQ(capability().size(), 117u);
  for (const auto& [name, grants] : capability()) {
    EXPECT_TRUE(name.starts_with("plugin:")) << name;
    ASSERT_FALSE(grants.empty()) << name;
  }
}

TEST(Capability, CommandsGrantedByTwoPermissionsCarryTwoEqualGrants) {
  // A command named by two permissions keeps both grants and does not have them merged into one.
  // at() throws for a missing name, so a command that is no longer granted fails the test as well.
  for (const char* name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                           "plugin:event|emit_to", "plugin:window|is_maximized"}) {
    EXPECT_EQ(capability().at(name).size(), 2u) << name;
  }
  EXPECT_EQ(capability().at("plugin:window|close").size(), 1u);
}

TEST(Capability, GrantsWhatThePageUsesToTheMainWindow) {
  for (const char* name :
       {"plugin:window|start_dragging", "plugin:window|start_resize_dragging",
        "plugin:window|toggle_maximize", "plugin:window|minimize", "plugin:window|close",
        "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|scale_factor",
        "plugin:window|current_monitor", "plugin:dialog|open", "plugin:app|version",
        "plugin:notification|notify", "plugin:notification|is_permission_granted"}) {
    // The last two arguments are the window's label and whether the page is local; a grant has to
    // match both.
    EXPECT_TRUE(check_shell_command(capability(), name, "main", true)) << name;
  }
}

TEST(Capability, RefusesWithTheAclText) {
  struct Case {
    const char* name;
    const char* label;
    bool local;
  };
  // The first five commands are refused even to the main window and a local page. The last three
  // use a granted command and vary the caller; "mainly" shows that the label is compared whole and
  // not by its beginning.
  const Case cases[] = {
      {"plugin:dialog|save", "main", true},  // only open of the dialog module
      {"plugin:dialog|message", "main", true},
      {"plugin:opener|open_url", "main", true},  // links leave only through open_link
      {"plugin:window|set_size", "main", true},  // no size or position by command
      {"plugin:window|set_position", "main", true},
      {"plugin:window|close", "main", false},     // a page that is not the app's own
      {"plugin:window|close", "settings", true},  // another window
      {"plugin:window|close", "mainly", true},
  };
  for (const auto& c : cases) {
    auto result = check_shell_command(capability(), c.name, c.label, c.local);
    ASSERT_FALSE(result) << c.name << " " << c.label;
    // The text is the same whether the command, the window or the page's origin was the reason, so
    // the caller does not learn which it was.
    EXPECT_EQ(result.error(), std::string("Command ") + c.name + " not allowed by ACL");
  }
}

}  // namespace
