#pragma once
// Starting TKH on a workspace folder: find its executable, start it, wait for the new instance to
// announce itself in hook.json, and connect to it.

#include <expected>
#include <memory>
#include <string>

#include "core/runtime.hpp"
#include "tkh/hook_error.hpp"
#include "tkh/hook_state.hpp"
#include "tkh/hook_status.hpp"

namespace brindle {

// With a live connection and no `force`, answers at once without starting anything; with
// `force`, starts TKH once more on the folder, which hands it to the running instance.
Task<std::expected<HookStatus, HookError>> tkh_launch(std::shared_ptr<HookState> hook,
                                                      std::string folder, bool force);

}  // namespace brindle
