#pragma once
// The page's event subscriptions, and delivery of events into the page.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/event_sink.hpp"
#include "platform/glib_handle.hpp"
#include "shell/shell_module.hpp"

namespace brindle::shell {

class EventHub final : public EventSink, public ShellModule {
 public:
  EventHub(WebKitWebView* view, std::string window_label);
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Any thread: the event reaches every subscription of the page's window, while the web view
  // lives; once it is destroyed (or the hub is gone) events are dropped. It is queued, and the
  // main thread delivers the queue in order, so events reach the page in the order they were
  // emitted, whichever threads emitted them.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

  std::string_view name() const override { return "event"; }
  // Main thread: the page's calls of the event plugin. "listen" subscribes the page's callback to
  // the event and answers the subscription's id; "unlisten" ends that subscription. The page's own
  // emits come here, not through emit(): "emit", and "emit_to" aimed at any window or at this one
  // (aimed elsewhere, it reaches no one), put the event in the queue behind what workers emitted
  // and the main thread has not delivered yet, then deliver the queue at once, so the page's event
  // reaches the page in its place in the order.
  void handle(ShellCall call) override;

 private:
  struct Subscription {
    std::string event;
    std::uint64_t id;
    std::uint64_t handler;  // the page's callback id
  };
  // What a queued delivery reaches, main thread only; deliveries hold it weakly.
  struct Page {
    WebKitWebView* view;  // null once the view is destroyed
    std::vector<Subscription> subscriptions;
  };

  // Emitted events not delivered yet, oldest first. Only the main thread takes them out: an event
  // emitted there goes after those a worker queued before it, not ahead of them.
  struct Queue {
    std::mutex mutex;  // guards events
    std::deque<std::pair<std::string, Answer>> events;
  };

  void enqueue(std::string_view event, Answer payload);
  bool targets_this_window(const json& target) const;
  static void deliver(const Page& page, const std::string& event, const Answer& payload);
  static void deliver_queued(const Page& page, Queue& queue);

  std::shared_ptr<Page> page_;
  std::shared_ptr<Queue> queue_;
  SignalConnection view_destroyed_;  // carries page_
  std::string window_label_;
  std::uint64_t next_id_ = 1;
};

}  // namespace brindle::shell
