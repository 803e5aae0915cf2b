#pragma once
// The four objects the setup hook registers, through which every command reaches shared data.

#include <memory>

#include "core/app_state.hpp"
#include "tkh/hook_state.hpp"
#include "work/desk_state.hpp"
#include "work/work_state.hpp"

namespace brindle {

struct ManagedState {
  std::shared_ptr<HookState> hook;   // "hook"
  std::shared_ptr<AppState> state;   // "state"
  std::shared_ptr<DeskState> desk;   // "desk"
  std::shared_ptr<WorkState> work;   // "work"
};

}  // namespace brindle
