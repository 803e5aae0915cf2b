#pragma once

#include <memory>

#include "core/runtime.hpp"
#include "tkh/hook_state.hpp"

namespace brindle {

// Keeps trying to connect to TKH for the life of the process: waits while a connection is up or
// while an attempt, a launch or TKH's user is to move next; after a failure waits 5 seconds when
// TKH is not running, else a back-off of 1, 2, 4, 8, 16 and then 30 seconds, or until woken.
Task<void> hook_loop(std::shared_ptr<HookState> hook);

}  // namespace brindle
