#pragma once
// Takes the bridge from a TKH that may be running to a live connection: reads hook.json, dials
// TKH's socket, says hello with the secret, waits for the welcome (as long as TKH's user takes to
// consent), and starts the reader and the writer.

#include <cstdint>
#include <expected>
#include <memory>

#include "core/runtime.hpp"
#include "tkh/hook_error.hpp"
#include "tkh/hook_state.hpp"

namespace brindle {

// The hook protocol this application speaks.
inline constexpr std::uint32_t kHookProtocol = 1;

// One attempt at a time; succeeds at once while a live connection exists.
Task<std::expected<void, HookError>> hook_connect(std::shared_ptr<HookState> hook);

// A command's attempt, which then wakes the supervision loop before it lets go of `connect_lock`:
// the loop finds the wake-up together with the attempt and judges both at once.
Task<std::expected<void, HookError>> hook_connect_and_wake(std::shared_ptr<HookState> hook);

// The supervision loop's attempt. One in progress is waited for; when any attempt has ended
// since the loop last looked (`judged`), its outcome stands and nothing is dialled, so that a
// command's attempt is never followed at once by a second hello. A wake-up given before this look
// ends (by a command with its attempt, or by the end of the connection that brought the loop
// here) asked for this very look and is used up by it, so that it cannot cut short the wait after
// a failure; true when there was one. The outcome is in the state.
Task<bool> supervised_connect(std::shared_ptr<HookState> hook, std::uint64_t& judged);

}  // namespace brindle
