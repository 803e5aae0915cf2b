#pragma once
// The one way a request reaches the backlog service: the allow-list, the base address, the
// bearer token, the request itself, and the answer as a JSON value or an ApiError.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brindle/api_allow_list.hpp"
#include "brindle/api_error.hpp"
#include "core/command.hpp"
#include "core/method.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "core/token_source.hpp"
#include "net/http_client.hpp"

namespace brindle {

// What a call to the backlog service needs beside the settings.
struct ApiAccess {
  const HttpClient& http;
  asio::thread_pool& pool;  // where the exchanges run
  const TokenSource& tokens;
};

// The service's answer as it came, or the ApiError that ended the call before one came.
using ApiAnswer = std::expected<HttpResponse, ApiError>;

// The service's JSON answer (null for an empty one), members in the order it sent them.
using ApiResult = std::expected<nlohmann::ordered_json, ApiError>;

// The same answer as its JSON text, checked as ApiResult's reading would check it, for the page.
using ApiText = std::expected<JsonText, ApiError>;

// vrel_base_url exactly as stored when it is set; else "https://{org}.{quibb_domain}/vrel";
// else "choose your organisation first".
std::expected<std::string, std::string> api_base_url(const Settings& settings);

// Checks the call against the allow-list, then sends it to the API base. Nothing is sent when
// a check fails.
Task<ApiAnswer> api_exchange(const ApiAccess& access, Settings settings, Method method,
                             std::string path, std::vector<QueryPair> query,
                             std::optional<json> body);
// The same, read into a value.
Task<ApiResult> api_call(const ApiAccess& access, Settings settings, Method method,
                         std::string path, std::vector<QueryPair> query, std::optional<json> body);

// Sends to base + path (+ "?" and the form-encoded query) with Authorization, Accept and, for a
// valid org, X-Brindle-Org. A 401 to an organisation sign-in is followed by one forced renewal
// and one resend.
Task<ApiAnswer> send_api_request(const ApiAccess& access, Settings settings, std::string base,
                                 std::string path, std::vector<QueryPair> query,
                                 std::optional<json> body, Method method);

// What an exchange came to: its answer (a body cut short counted as empty), or the network
// ApiError when none came.
ApiAnswer api_answer(HttpResult result);

// What a 401 to a request sent with the sign-in as it was comes to: for a sign-in that renews,
// the answer to one resend after a forced renewal; else the refusal itself.
Task<ApiAnswer> after_refusal(const ApiAccess& access, Settings settings, std::string url,
                              Method method, std::optional<json> body, HttpResponse refused);

// The GET api_exchange would send, made ready without blocking; none when a check refuses it or
// the sign-in is not at hand, so that api_exchange makes the call and gives its answer.
std::optional<HttpRequest> read_request_at_hand(const TokenSource& tokens, const Settings& settings,
                                                const std::string& path,
                                                const std::vector<QueryPair>& query);

// The JSON value of an answer, or the ApiError it stands for; a 2xx web page is http 404.
ApiResult read_api_answer(const HttpResponse& answer);
// The same verdict with the answer's text in place of its value: the text as it came, less a
// byte-order mark, its bytes that are not UTF-8 replaced; "null" for an empty answer.
ApiText read_api_answer_text(HttpResponse answer);

// What a call came to, read one way or the other.
ApiResult api_value(ApiAnswer answer);
ApiText api_text(ApiAnswer answer);

// A command's reply: the text as it is, an ApiError as its JSON form, except that a 2xx web
// page reaches the page as kind "reply", status 0, not as a 404.
CommandResult api_error_value(ApiText result);

}  // namespace brindle
