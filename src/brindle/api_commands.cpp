/*
 * Turns the page's API commands into calls through api_exchange and the answers into command
 * replies. Reads, writes and deletes pick out their arguments and go through forward, which lends
 * serve_call a closure making the one exchange. A read can first be tried by api_get_on_main_loop,
 * which either takes over the reply or returns false with the reply still unused, so that api_get
 * can start afresh. What that attempt can't finish on the main loop goes to finish_read on the
 * pool.
 */
#include "brindle/api_commands.hpp"

namespace brindle {
namespace {

constexpr std::string_view kPair = "a tuple of size 2";

// The size is tested before value[0] and value[1] are read, because indexing a const JSON array
// past its end is undefined. ["state", "open"] becomes a pair, while lists of one or three fail
// with their length in the error.
JsonRead<QueryPair> read_pair(const json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, kPair));
  if (value.size() < 2) return std::unexpected(invalid_length(value.size(), kPair));
  if (value.size() > 2)
    return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
  auto name = read_string(value[0]);
  if (!name) return std::unexpected(name.error());
  auto text = read_string(value[1]);
  if (!text) return std::unexpected(text.error());
  return QueryPair{*std::move(name), *std::move(text)};
}

// The closure moves path, query and body out of this coroutine's frame, so it may be called only
// once. Capturing them by reference holds because the frame lives until the awaited call ends;
// `call` is a reference too, so the caller must await this while its own context is alive.
Task<CommandResult> forward(const CommandContext& call, Method method, std::string path,
                            std::vector<QueryPair> query, std::optional<json> body) {
  co_return co_await serve_call(call, [&](const ApiAccess& access, Settings settings) {
    return api_exchange(access, std::move(settings), method, std::move(path), std::move(query),
                        std::move(body));
  });
}

// A failure or a small answer is read where it lands; a 401's renewal reads the stored sign-in
// and a large answer's check takes long, so those go on on the pool.
bool finished_on_main_loop(const ApiAnswer& answer) {
  // An ApiError has no body to check, so it finishes here at once. An answer of exactly 262144
  // bytes still finishes here, and one byte more goes to the pool.
  return !answer ||
         (answer->status != 401 && answer->body.size() <= kLargestAnswerCheckedOnMainLoop);
}

// The rest of a read that came back to the main loop: after a 401 the renewal and resend it is
// worth, then the answer's check.
Task<CommandResult> finish_read(CommandContext call, Settings settings, std::string url,
                                ApiAnswer answer) {
  if (!answer || answer->status != 401) co_return api_error_value(api_text(std::move(answer)));
  // The settings copy serve_call offers is ignored: the renewal and resend use the settings the
  // first request was made from, which match the url. The answer can be dereferenced because the
  // line above has already returned for an error.
  co_return co_await serve_call(call, [&](const ApiAccess& access, Settings) {
    return after_refusal(access, std::move(settings), std::move(url), Method::Get, std::nullopt,
                         *std::move(answer));
  });
}

}  // namespace

// Each false is returned before `reply` is moved from, which is what lets api_get answer the same
// call afterwards. Bad arguments return false as well, so their error message comes from api_get
// reading them again.
bool api_get_on_main_loop(const CommandContext& call, Reply& reply) {
  auto path = call.args().required("path", read_string);
  auto query = call.args().optional("query", read_query);
  auto state = call.managed<AppState>();
  auto tokens = call.managed<TokenSource>();
  if (!path || !query || !state || !tokens) return false;
  Settings settings = (*state)->settings_snapshot();
  auto request =
      read_request_at_hand(**tokens, settings, *path, query->value_or(std::vector<QueryPair>{}));
  if (!request) return false;
  // Copied before the request is moved away, since a resend after a 401 needs the address again.
  std::string url = request->url;
  (*state)->http().send_on_main_loop(
      *std::move(request), [call, settings = std::move(settings), url = std::move(url),
                            reply = std::move(reply)](HttpResult result) {
        ApiAnswer answer = api_answer(std::move(result));
        if (finished_on_main_loop(answer))
          return reply(api_error_value(api_text(std::move(answer))));
        // finish_read takes its arguments by value, so its coroutine owns them once this callback
        // and its captures are gone.
        reply_from_pool(call.services().runtime,
                        finish_read(call, settings, url, std::move(answer)), reply);
      });
  return true;
}

JsonRead<std::vector<QueryPair>> read_query(const json& value) {
  return read_list(value, read_pair);
}

std::expected<void, std::string> check_write_method(Method method) {
  if (method == Method::Post || method == Method::Patch || method == Method::Put) return {};
  return std::unexpected("use api_get to read and api_delete to unlink");
}

Task<CommandResult> api_get(CommandContext call) {
  BRINDLE_CO_TRY(path, call.args().required("path", read_string));
  BRINDLE_CO_TRY(query, call.args().optional("query", read_query));
  co_return co_await forward(call, Method::Get, *std::move(path),
                             query->value_or(std::vector<QueryPair>{}), std::nullopt);
}

Task<CommandResult> api_write(CommandContext call) {
  BRINDLE_CO_TRY(method, call.args().required("method", read_method));
  BRINDLE_CO_TRY(path, call.args().required("path", read_string));
  BRINDLE_CO_TRY(body, call.args().required("body", read_any));
  // Tested before forward, so a GET or DELETE asked for here is answered as kind "refused" with
  // status 0 and no request is made.
  if (auto allowed = check_write_method(*method); !allowed)
    co_return api_error_value(std::unexpected(refused_error(allowed.error())));
  co_return co_await forward(call, *method, *std::move(path), {}, *std::move(body));
}

Task<CommandResult> api_delete(CommandContext call) {
  BRINDLE_CO_TRY(path, call.args().required("path", read_string));
  co_return co_await forward(call, Method::Delete, *std::move(path), {}, std::nullopt);
}

}  // namespace brindle
