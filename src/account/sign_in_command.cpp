/*
 * Runs the sign-in step handed in by the caller on the managed states, and wakes the desk loop
 * only after that step has succeeded; a failed lookup or step ends the coroutine first.
 */
#include "account/sign_in_command.hpp"

#include "core/settings_listeners.hpp"
#include "core/try.hpp"

namespace brindle {

Task<CommandResult> sign_in_and_wake_desk(CommandContext call, SignInStep step) {
  BRINDLE_CO_TRY(state, call.managed<AppState>());
  BRINDLE_CO_TRY(desk, call.managed<DeskWake>());
  BRINDLE_CO_TRY(credentials, call.managed<CredentialState>());
  auto access = service_access(**state, **credentials, call.services().runtime.blocking_pool());
  // Named first: g++ 12 mishandles aggregates made inside a coroutine call's arguments.
  Settings settings = (*state)->settings_snapshot();
  BRINDLE_CO_TRY(signed_in, co_await step(access, std::move(settings)));
  (*desk)->wake();
  co_return Answer(nullptr);
}

}  // namespace brindle
