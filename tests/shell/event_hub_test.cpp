// Events reach the page only while its web view lives; a delivery queued from a worker may run
// after the window has closed, and must then do nothing.
#include "shell/event_hub.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/glib_handle.hpp"
#include "platform/main_thread.hpp"

namespace {

using brindle::Answer;
using brindle::json;
using ViewPtr = brindle::GObjectPtr<WebKitWebView>;

// Runs what is ready on the default main context. FALSE makes an iteration return instead of
// waiting, so an empty queue ends the loop at once.
void run_pending_main_tasks() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class EventHubAfterTheView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr))
      GTEST_SKIP() << "needs an X display";
    // A web view used after it is gone shows as a critical warning when it does not crash.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FATAL_MASK));
    brindle::mark_main_thread();
    // A new widget carries a floating reference; g_object_ref_sink turns it into a full one for
    // the pointer to hold.
    view = ViewPtr::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new())));
    hub = std::make_unique<brindle::shell::EventHub>(view.get(), "main");
    // Listens as a page would, so that work:changed has a handler to go to when it is emitted.
    hub->handle({"plugin:event|listen", "listen", json{{"event", "work:changed"}, {"handler", 7}},
                 [](brindle::CommandResult) {}});
  }

  // Emits from a worker, so the delivery is queued rather than run.
  void emit_from_worker() {
    // The join means emit has returned before the test's next step, while the main loop has not
    // yet run the delivery.
    std::thread([this] { hub->emit("work:changed", Answer::array()); }).join();
  }

  // Destroys the widget while the test still holds a reference, then gives that reference up too.
  void destroy_view() {
    gtk_widget_destroy(GTK_WIDGET(view.get()));
    view = {};
  }

  // Members go in reverse order, so the hub is destroyed before the view it was built on.
  ViewPtr view;
  std::unique_ptr<brindle::shell::EventHub> hub;
};

// Passes by reaching its end: a delivery that used the dead view would crash or log a fatal
// critical.
TEST_F(EventHubAfterTheView, ADeliveryQueuedBeforeTheViewIsDestroyedIsDropped) {
  emit_from_worker();
  destroy_view();
  run_pending_main_tasks();
  SUCCEED();
}

// Here the hub outlives its view, so the emit itself already finds the view gone.
TEST_F(EventHubAfterTheView, AnEventEmittedAfterTheViewIsDestroyedIsDropped) {
  destroy_view();
  emit_from_worker();
  run_pending_main_tasks();
  SUCCEED();
}

// The queued delivery outlives the hub that made it, so it must not reach back into the hub
// either.
TEST_F(EventHubAfterTheView, ADeliveryQueuedBeforeTheHubIsGoneIsDropped) {
  emit_from_worker();
  hub.reset();
  destroy_view();
  run_pending_main_tasks();
  SUCCEED();
}

// The same hub before a page that keeps what each delivery hands it.
class EventHubOrder : public EventHubAfterTheView {
 protected:
  void SetUp() override {
    EventHubAfterTheView::SetUp();
    // A skip in the base SetUp returns only from there; without this check the empty view would be
    // used below.
    if (IsSkipped()) return;
    bool loaded = false;
    g_signal_connect(view.get(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(view.get(), R"(<script>
      window.delivered = [];
      window.__BRINDLE_IPC__ = { runCallback: (handler, data) => delivered.push(data.payload) };
    </script>)",
                              "about:blank");
    while (!loaded) g_main_context_iteration(nullptr, TRUE);
    // The handler holds the address of the local `loaded`, so it must be off before SetUp returns.
    g_signal_handlers_disconnect_matched(view.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         &loaded);
  }

  // What the page was handed so far, as JSON.
  std::string delivered() {
    std::optional<std::string> text;
    webkit_web_view_evaluate_javascript(
        view.get(), "JSON.stringify(delivered)", -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer out) {
          auto* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          auto& answer = *static_cast<std::optional<std::string>*>(out);
          // Set before the null check, so that a script that failed still ends the wait below,
          // with an empty text.
          answer = "";
          if (!value) return;
          char* string = jsc_value_to_string(value);
          answer = string;
          g_free(string);
          g_object_unref(value);
        },
        &text);
    while (!text) g_main_context_iteration(nullptr, TRUE);
    return *text;
  }
};

// Events 1 and 2 are still queued when the main thread emits 3; delivering 3 on the spot would
// give [3,1,2].
TEST_F(EventHubOrder, AnEventEmittedOnTheMainThreadGoesAfterThoseAWorkerEmittedBefore) {
  std::thread([this] {
    hub->emit("work:changed", Answer(1));
    hub->emit("work:changed", Answer(2));
  }).join();
  hub->emit("work:changed", Answer(3));
  run_pending_main_tasks();
  EXPECT_EQ(delivered(), "[1,2,3]");
}

// The page's emit comes in through handle on the main thread; run at once it would give [2,1].
TEST_F(EventHubOrder, ThePagesOwnEmitGoesAfterWhatAWorkerEmittedBefore) {
  std::thread([this] { hub->emit("work:changed", Answer(1)); }).join();
  hub->handle({"plugin:event|emit", "emit", json{{"event", "work:changed"}, {"payload", 2}},
               [](brindle::CommandResult) {}});
  run_pending_main_tasks();
  EXPECT_EQ(delivered(), "[1,2]");
}

}  // namespace
