#pragma once
// Takes the bridge from a TKH that may be running to a live connection: reads hook.json, dials
// TKH's socket, says hello with the secret, waits for the welcome (as long as TKH's user takes to
// consent), and starts the reader and the writer.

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

}  // namespace brindle
