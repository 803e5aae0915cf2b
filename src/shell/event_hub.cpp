/*
 * Keeps the page's event subscriptions and turns emitted events into script calls in its web view.
 * A native emit puts its event in a locked queue and posts a drain of that queue to the main
 * thread; an emit made by the page queues its event and drains at once. One drain takes whatever
 * is waiting, so a posted drain may find the queue already empty. The subscriptions and the view
 * pointer have no lock, as only the main thread touches them.
 */
#include "shell/event_hub.hpp"

#include <algorithm>

#include "core/command_args.hpp"
#include "platform/main_thread.hpp"

namespace brindle::shell {

EventHub::EventHub(WebKitWebView* view, std::string window_label)
    : page_(std::make_shared<Page>(Page{view, {}})),
      queue_(std::make_shared<Queue>()),
      window_label_(std::move(window_label)) {
  // The handler holds a raw pointer to the Page. view_destroyed_ is declared after page_, so it is
  // destroyed first, while that pointer is still valid.
  view_destroyed_ = SignalConnection(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer page) {
                                       static_cast<Page*>(page)->view = nullptr;
                                     }),
                                     page_.get());
}

void EventHub::enqueue(std::string_view event, Answer payload) {
  std::lock_guard lock(queue_->mutex);
  queue_->events.emplace_back(event, std::move(payload));
}

void EventHub::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  enqueue(event, payload);
  // The task holds both weakly: if it runs after the hub is gone, it finds nothing to lock and
  // does nothing.
  post_to_main([page = std::weak_ptr<const Page>(page_), queue = std::weak_ptr<Queue>(queue_)] {
    auto alive = page.lock();
    auto waiting = queue.lock();
    if (alive && waiting) deliver_queued(*alive, *waiting);
  });
}

void EventHub::deliver_queued(const Page& page, Queue& queue) {
  for (;;) {
    std::pair<std::string, Answer> next;
    {
      // The lock covers the removal of one event and not its delivery, so workers can go on
      // queueing while the page is being served.
      std::lock_guard lock(queue.mutex);
      if (queue.events.empty()) return;
      next = std::move(queue.events.front());
      queue.events.pop_front();
    }
    deliver(page, next.first, next.second);
  }
}

// In a window labelled "main", {"kind":"Any"} matches whatever its label,
// {"kind":"Window","label":"main"} matches by its label, and {"kind":"Window","label":"other"}
// does not.
bool EventHub::targets_this_window(const json& target) const {
  if (!target.is_object()) return false;
  std::string kind = string_arg(target, "kind");
  return kind == "Any" || string_arg(target, "label") == window_label_;
}

void EventHub::deliver(const Page& page, const std::string& event, const Answer& payload) {
  if (!page.view) return;
  for (const auto& subscription : page.subscriptions) {
    if (subscription.event != event) continue;
    Answer data = {{"event", event}, {"id", subscription.id}, {"payload", payload}};
    // JSON text reads as a JavaScript literal: handler 7 and subscription 3 give
    // runCallback(7,{"event":"x","id":3,"payload":null}). Invalid UTF-8 is replaced, where the
    // default handler would throw.
    std::string script = "window.__BRINDLE_IPC__.runCallback(" +
                         std::to_string(subscription.handler) + "," +
                         data.dump(-1, ' ', false, Answer::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(page.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void EventHub::handle(ShellCall call) {
  CommandArgs args(call.command, call.args);
  auto event = args.required("event", read_string);
  if (!event) return call.reply(std::unexpected(event.error()));

  if (call.command == "listen") {
    auto handler = args.required("handler", read_u64);
    if (!handler) return call.reply(std::unexpected(handler.error()));
    std::uint64_t id = next_id_++;
    page_->subscriptions.push_back({*event, id, *handler});
    return call.reply(json(id));
  }
  if (call.command == "unlisten") {
    auto id = args.required("eventId", read_u64);
    if (!id) return call.reply(std::unexpected(id.error()));
    // Name and id must both match; when nothing does, nothing is removed and the answer is still
    // null.
    std::erase_if(page_->subscriptions,
                  [&](const Subscription& s) { return s.event == *event && s.id == *id; });
    return call.reply(json(nullptr));
  }
  if (call.command == "emit" || call.command == "emit_to") {
    if (call.command == "emit" || targets_this_window(call.args.value("target", json::object()))) {
      // Behind what workers emitted before it, which the main thread has not delivered yet.
      enqueue(*event, Answer(call.args.value("payload", json(nullptr))));
      deliver_queued(*page_, *queue_);
    }
    return call.reply(json(nullptr));
  }
  call.reply(std::unexpected(json(not_available(call.name))));
}

}  // namespace brindle::shell
