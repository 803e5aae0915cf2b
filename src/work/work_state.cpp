#include "work/work_state.hpp"

#include "core/strict_json.hpp"

namespace brindle {

std::vector<nlohmann::json> sessions_from_text(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return {};
  const nlohmann::json& value = parsed->value;
  const nlohmann::json* list = nullptr;
  if (value.is_object()) {
    if (!value.contains("sessions")) return {};
    list = &value["sessions"];
  } else if (value.is_array() && !value.empty()) {
    list = &value[0];
  }
  if (!list || !list->is_array()) return {};
  for (const auto& session : *list) {
    if (!session.is_object()) return {};
  }
  return list->get<std::vector<nlohmann::json>>();
}

Task<void> work_loop(std::shared_ptr<WorkState>) {
  // The outbox comes with the work sessions; until then the loop only keeps its rhythm.
  asio::steady_timer tick(co_await asio::this_coro::executor);
  for (;;) {
    tick.expires_after(std::chrono::seconds(15));
    co_await tick.async_wait(asio::use_awaitable);
  }
}

}  // namespace brindle
