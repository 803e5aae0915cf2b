#include "auth/sign_in_command.hpp"

#include "core/try.hpp"

namespace brindle {

Task<CommandResult> sign_in_and_wake_desk(CommandContext call, SignInStep step) {
  BRINDLE_CO_TRY(state, call.state());
  BRINDLE_CO_TRY(desk, call.desk());
  auto access = service_access(**state, call.services().runtime.blocking_pool());
  // Named first: g++ 12 mishandles aggregates made inside a coroutine call's arguments.
  Settings settings = (*state)->settings_snapshot();
  BRINDLE_CO_TRY(signed_in, co_await step(access, std::move(settings)));
  (*desk)->wake();
  co_return Answer(nullptr);
}

}  // namespace brindle
