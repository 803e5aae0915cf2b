#include "tkh/tkh_commands.hpp"

#include "core/try.hpp"
#include "tkh/hook_state.hpp"

namespace brindle {
namespace {

CommandResult tkh_status(const CommandContext& call) {
  BRINDLE_TRY(hook, call.managed<HookState>());
  return hook_status_to_json((*hook)->snapshot());
}

}  // namespace

void register_tkh_commands(CommandRegistry& commands) { commands.add("tkh_status", tkh_status); }

}  // namespace brindle
