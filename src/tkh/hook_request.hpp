#pragma once
// Calling one of TKH's methods over the live connection: the methods this application may call,
// the checks on what it sends, the wait for the answer, and the repeats while TKH's window is
// not ready yet.

#include <array>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/runtime.hpp"
#include "tkh/hook_connection.hpp"
#include "tkh/hook_error.hpp"
#include "tkh/hook_state.hpp"

namespace brindle {

// The only methods that go to TKH, matched byte for byte.
inline constexpr std::array<std::string_view, 15> kHookMethods = {
    "desk.hello",       "projects.list", "projects.lookup", "projects.open", "agent.conversations",
    "agent.closedList", "agent.reopen",  "agent.open",      "agent.new",     "agent.prompt",
    "agent.rename",     "agent.export",  "agent.cancel",    "agent.catalog", "desk.focus",
};

// agent.new's approver must be {org, email, name} in their forms; each failure is refused.
std::expected<void, HookError> check_approver(const nlohmann::json& approver);

// The error of a call made while no connection to TKH is open.
HookError not_connected();

// The kind an error text from TKH stands for; its message is the text whole.
HookError hook_error_of_answer(std::string text);

using HookResult = std::expected<nlohmann::ordered_json, HookError>;

// The page's timeoutMs as a time-out: 30 s when absent, else clamped to 1 to 120 s.
std::chrono::milliseconds tkh_request_timeout(std::optional<std::uint64_t> timeout_ms);

// Sends `method` with `params` (null goes as {}) and waits at most `timeout` for the answer,
// counted from the moment the frame was queued. A window-not-ready answer is asked again, a
// new request each time, every `timings.not_ready_pause` until `timings.not_ready_patience`
// after the first try.
Task<HookResult> hook_request(std::shared_ptr<HookConnection> connection, std::string method,
                              nlohmann::json params, std::chrono::milliseconds timeout,
                              HookTimings timings = {});

}  // namespace brindle
