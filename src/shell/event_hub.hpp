#pragma once
// The page's event subscriptions, and delivery of events into the page.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/event_sink.hpp"
#include "shell/shell_module.hpp"

namespace brindle::shell {

class EventHub final : public EventSink, public ShellModule {
 public:
  EventHub(WebKitWebView* view, std::string window_label);

  // Any thread: the event reaches every subscription of the page's window.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

  std::string_view name() const override { return "event"; }
  void handle(ShellCall call) override;

 private:
  struct Subscription {
    std::string event;
    std::uint64_t id;
    std::uint64_t handler;  // the page's callback id
  };

  bool targets_this_window(const json& target) const;
  void deliver(const std::string& event, const Answer& payload);

  WebKitWebView* view_;
  std::string window_label_;
  std::vector<Subscription> subscriptions_;  // main thread only
  std::uint64_t next_id_ = 1;
};

}  // namespace brindle::shell
