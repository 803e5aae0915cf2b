/*
 * Turns the page's deploy, AI and Git commands into calls to the web application. Arguments are
 * read first; then serve_call runs a lambda that is given the API access and the settings and
 * picks the kind of call. Route and body checks are left to that call.
 */
#include "brindle/web_app_commands.hpp"

#include "brindle/api_commands.hpp"
#include "brindle/web_app_calls.hpp"

namespace brindle {

Task<CommandResult> deploy_get(CommandContext call) {
  // The lambda borrows path by reference, which holds because this coroutine's frame lives until
  // the co_await ends. *path is copied into deploy_call's own parameter.
  BRINDLE_CO_TRY(path, call.args().required("path", read_string));
  co_return co_await serve_call(call, [&](const ApiAccess& access, Settings settings) {
    return deploy_call(access, std::move(settings), Method::Get, *path, std::nullopt);
  });
}

Task<CommandResult> deploy_post(CommandContext call) {
  BRINDLE_CO_TRY(path, call.args().required("path", read_string));
  BRINDLE_CO_TRY(body, call.args().required("body", read_any));
  co_return co_await serve_call(call, [&](const ApiAccess& access, Settings settings) {
    return deploy_call(access, std::move(settings), Method::Post, *path, *body);
  });
}

Task<CommandResult> ai_get(CommandContext call) {
  BRINDLE_CO_TRY(path, call.args().required("path", read_string));
  co_return co_await serve_call(call, [&](const ApiAccess& access, Settings settings) {
    return ai_call(access, std::move(settings), Method::Get, *path, std::nullopt);
  });
}

Task<CommandResult> ai_start(CommandContext call) {
  BRINDLE_CO_TRY(body, call.args().required("body", read_any));
  co_return co_await serve_call(call, [&](const ApiAccess& access, Settings settings) {
    // The route is fixed here, so the page chooses only the body.
    return ai_call(access, std::move(settings), Method::Post, "/api/ai/jobs/", *body);
  });
}

Task<CommandResult> git_get(CommandContext call) {
  BRINDLE_CO_TRY(path, call.args().required("path", read_string));
  BRINDLE_CO_TRY(query, call.args().optional("query", read_query));
  co_return co_await serve_call(call, [&](const ApiAccess& access, Settings settings) {
    // A command without a query sends an empty list of pairs.
    return git_read_call(access, std::move(settings), *path,
                         query->value_or(std::vector<QueryPair>{}));
  });
}

Task<CommandResult> git_post(CommandContext call) {
  BRINDLE_CO_TRY(path, call.args().required("path", read_string));
  BRINDLE_CO_TRY(body, call.args().required("body", read_any));
  co_return co_await serve_call(call, [&](const ApiAccess& access, Settings settings) {
    return git_write_call(access, std::move(settings), *path, *body);
  });
}

}  // namespace brindle
