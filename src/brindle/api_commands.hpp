#pragma once
// The page's three doors to the backlog API: reads, writes (POST, PATCH, PUT) and deletes.

#include <expected>
#include <string>
#include <vector>

#include "brindle/api_allow_list.hpp"
#include "brindle/api_client.hpp"
#include "core/app_state.hpp"
#include "core/command_registry.hpp"
#include "core/dispatcher.hpp"
#include "core/try.hpp"

namespace brindle {

// A query argument: a list of [name, value] pairs of texts.
JsonRead<std::vector<QueryPair>> read_query(const json& value);

// Runs `make_call` (ApiAccess, Settings) -> Task<ApiAnswer> with the managed state and a
// copy of the settings, and replies with the answer's checked text or its ApiError.
// (Taken by reference: g++ 12 mishandles a closure passed by value straight into a coroutine.)
template <class MakeCall>
Task<CommandResult> serve_call(const CommandContext& call, const MakeCall& make_call) {
  BRINDLE_CO_TRY(state, call.managed<AppState>());
  BRINDLE_CO_TRY(tokens, call.managed<TokenSource>());
  ApiAccess access{(*state)->http(), call.services().runtime.blocking_pool(), **tokens};
  co_return api_error_value(api_text(co_await make_call(access, (*state)->settings_snapshot())));
}

// The refusal's message when api_write is asked for another method than POST, PATCH or PUT.
std::expected<void, std::string> check_write_method(Method method);

// {path, query?}: GET with the pairs in their order.
Task<CommandResult> api_get(CommandContext call);
// Answers up to this size are checked on the main loop, larger ones on the blocking pool.
inline constexpr std::size_t kLargestAnswerCheckedOnMainLoop = 256u << 10;

// The same GET sent and answered on the main loop when it needs nothing that blocks: a 401's
// renewal and a large answer's check go on on the blocking pool. False leaves the call to api_get.
bool api_get_on_main_loop(const CommandContext& call, Reply& reply);
// {method, path, body}: the method must be POST, PATCH or PUT.
Task<CommandResult> api_write(CommandContext call);
// {path}: DELETE.
Task<CommandResult> api_delete(CommandContext call);

}  // namespace brindle
