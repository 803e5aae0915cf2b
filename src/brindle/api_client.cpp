/*
 * Carries a call to the backlog service and turns the answer into a parsed value, JSON text or an
 * ApiError. api_exchange checks the call and finds the base address, send_api_request forms the
 * URL and sends with a bearer token, and a 401 gets one more try through after_refusal. The answer
 * is then read either by api_value, which parses it, or by api_text, which checks the text and
 * passes it on, with api_error_value shaping errors for the page. The coroutines take `access` by
 * reference, so it must outlive the call.
 */
#include "brindle/api_client.hpp"

#include <algorithm>

#include "core/answer_text.hpp"
#include "core/bounded_json.hpp"
#include "core/http_fetch.hpp"
#include "core/org_slug.hpp"
#include "core/text_cleanup.hpp"
#include "net/form_encoding.hpp"
#include "net/secure_address.hpp"
#include "net/status_line.hpp"

namespace brindle {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// For errors with no HTTP status behind them, hence the 0.
ApiError error_of(ApiErrorKind kind, std::string message) {
  return {kind, 0, std::move(message), std::nullopt};
}

// A 2xx answer that is a web page, not the service's: the address reached a captive portal, a
// proxy or the web application. Native callers take it as a route the service lacks.
ApiError web_page_answer() {
  // The 404 is chosen here; the answer itself had a 2xx status.
  return {ApiErrorKind::Http, 404, "Brindlewick has no such endpoint (it answered with a web page)",
          std::nullopt};
}

// The page takes a 404 as final (a ticket deleted, no change feed, a job gone), so a web page
// reaches it as an answer it cannot read.
ApiError as_the_page_sees_it(ApiError error) {
  // The whole error is compared, message included, so a real 404 from the service, whose message
  // starts with "Brindlewick said", goes through unchanged.
  if (error != web_page_answer()) return error;
  return error_of(ApiErrorKind::Reply,
                  "unreadable reply from Brindlewick: it answered with a web page");
}

// A Content-Type of visible ASCII that mentions json, in lower case.
bool is_json_answer(const HttpResponse& answer) {
  // Without the header an answer does not count as JSON. The search is case-sensitive:
  // `application/problem+json` matches, `application/JSON` does not.
  auto type = answer.header("content-type");
  if (!type) return false;
  bool visible =
      std::ranges::all_of(*type, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  return visible && type->find("json") != std::string_view::npos;
}

std::string_view status_suffix(long status) {
  if (status == 401) return " (not signed in, or the sign-in has no Brindlewick access)";
  if (status == 403) return " (this sign-in may not do that)";
  return "";
}

ApiError read_failure(const HttpResponse& answer, bool is_json, const std::string& text) {
  std::optional<json> detail;
  if (is_json) {
    // A body that claims to be JSON but does not parse leaves `detail` empty, and is then quoted
    // in the message like any other text.
    if (auto parsed = parse_answer_json(text)) detail = json(*parsed);
  }
  std::string message =
      "Brindlewick said " + status_line(answer.status) + std::string(status_suffix(answer.status));
  // A parsed body travels in `detail` and is not repeated in the message; any other body is quoted
  // here, clipped.
  if (!detail) message += ": " + clip_text(text);
  return ApiError{ApiErrorKind::Http, static_cast<std::uint16_t>(answer.status), std::move(message),
                  std::move(detail)};
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The reader skips a byte-order mark that the page's JSON.parse would refuse.
std::string without_byte_order_mark(std::string text) {
  if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  return text;
}

ApiError unreadable(const std::string& message) {
  return error_of(ApiErrorKind::Reply, "unreadable reply from Brindlewick: " + message);
}

// The JSON text of a 2xx answer, as UTF-8 ("null" for an empty one), still to be checked; or the
// ApiError the answer stands for.
std::expected<std::string, ApiError> json_text_of(const HttpResponse& answer, std::string body) {
  bool is_json = is_json_answer(answer);
  std::string text = answer_text(std::move(body));
  // The status is judged before the body, so an empty 500 is an error and not "null".
  if (!is_success(answer.status)) return std::unexpected(read_failure(answer, is_json, text));
  // Blank comes before the content type, because an answer without a body, such as a 204, often
  // names no type and would otherwise pass for a web page.
  if (is_blank(text)) return "null";
  if (!is_json) return std::unexpected(web_page_answer());
  return text;
}

HttpRequest build_request(const std::string& url, Method method, const std::string& authorization,
                          const Settings& settings, const std::optional<json>& body) {
  HttpRequest request{.method = std::string(method_name(method)), .url = url};
  request.headers = {{"Authorization", authorization}, {"Accept", "application/json"}};
  // The organisation can be missing or malformed here, because api_base_url does not look at it
  // when a base address is set. The header is then left out.
  if (is_valid_org_slug(settings.org)) request.headers.emplace_back("X-Brindle-Org", settings.org);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // With `replace`, invalid UTF-8 in a string is sent as U+FFFD; the default handler would
    // throw. A body holding JSON null is still sent, as the text `null`; only an absent body sends
    // none.
    request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return request;
}

// base + path (+ "?" and the form-encoded query), or why it is not used.
std::expected<std::string, ApiError> request_url(const std::string& base, const std::string& path,
                                                 const std::vector<QueryPair>& query) {
  std::string url = base + path;
  if (!query.empty()) url += "?" + form_encode(query);
  // Checked on the finished URL and before a token is asked for, so an address that may not carry
  // credentials never gets one.
  if (!may_carry_credentials(url)) {
    return std::unexpected(error_of(ApiErrorKind::App, "the Brindlewick address is not used: " +
                                                           std::string(kCredentialsNeedHttps)));
  }
  return url;
}

// One sending of the request with the sign-in's Authorization, renewed first with `force`.
Task<ApiAnswer> send_with_bearer(const ApiAccess& access, const Settings& settings,
                                 const std::string& url, Method method,
                                 const std::optional<json>& body, bool force) {
  // The reference parameters stay valid across the awaits because the calling coroutine holds them
  // in its own frame until this one ends. When no token can be had, nothing is sent.
  auto authorization = co_await access.tokens.bearer(settings, force);
  if (!authorization)
    co_return std::unexpected(error_of(ApiErrorKind::Auth, authorization.error()));
  co_return api_answer(co_await fetch(access.http, access.pool,
                                      build_request(url, method, *authorization, settings, body)));
}

}  // namespace

std::expected<std::string, std::string> api_base_url(const Settings& settings) {
  // A set base address wins and needs no organisation. Otherwise the organisation becomes the
  // first label of the host name, so a missing one is an error.
  if (!settings.vrel_base_url.empty()) return settings.vrel_base_url;
  auto org = require_org(settings.org);
  if (!org) return std::unexpected(org.error());
  return "https://" + *org + "." + settings.quibb_domain + "/vrel";
}

ApiResult read_api_answer(const HttpResponse& answer) {
  auto text = json_text_of(answer, answer.body);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = parse_answer_json(*text);
  if (!value) return std::unexpected(unreadable(value.error()));
  return *std::move(value);
}

ApiText read_api_answer_text(HttpResponse answer) {
  // Only the body is moved out; status and headers are still read from `answer` below.
  std::string body = std::move(answer.body);
  // Nearly every answer needs no mending and no message: it goes on untouched.
  if (is_success(answer.status) && is_json_answer(answer) && is_plain_json(body))
    return JsonText(without_byte_order_mark(std::move(body)));
  // The slower path takes errors, blank bodies, web pages and text that is not plain JSON. The
  // text is checked but not rebuilt from a parsed value, so key order and number spelling stay as
  // they were received.
  auto text = json_text_of(answer, std::move(body));
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto checked = check_answer_json(*text); !checked)
    return std::unexpected(unreadable(checked.error()));
  return JsonText(without_byte_order_mark(*std::move(text)));
}

ApiResult api_value(ApiAnswer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_api_answer(*answer);
}

ApiText api_text(ApiAnswer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_api_answer_text(*std::move(answer));
}

CommandResult api_error_value(ApiText result) {
  // Only this path rewrites the web-page error; api_value and api_text hand it on as a 404.
  if (!result)
    return std::unexpected(api_error_json(as_the_page_sees_it(std::move(result.error()))));
  return *std::move(result);
}

Task<ApiAnswer> api_exchange(const ApiAccess& access, Settings settings, Method method,
                             std::string path, std::vector<QueryPair> query,
                             std::optional<json> body) {
  // First of all steps, so a refused call needs neither an address nor a token. The pointer looks
  // into `body`, which is moved away only afterwards.
  if (auto allowed = check_api_call(method, path, query, body ? &*body : nullptr); !allowed) {
    co_return std::unexpected(allowed.error());
  }
  auto base = api_base_url(settings);
  if (!base) co_return std::unexpected(error_of(ApiErrorKind::App, base.error()));
  co_return co_await send_api_request(access, std::move(settings), *std::move(base),
                                      std::move(path), std::move(query), std::move(body), method);
}

Task<ApiResult> api_call(const ApiAccess& access, Settings settings, Method method,
                         std::string path, std::vector<QueryPair> query, std::optional<json> body) {
  co_return api_value(co_await api_exchange(access, std::move(settings), method, std::move(path),
                                            std::move(query), std::move(body)));
}

ApiAnswer api_answer(HttpResult result) {
  auto answer = with_lost_body_empty(std::move(result));
  // Only a failed transfer becomes a Network error. An answer with any status, 500 included,
  // passes as a success here and is judged by the readers later.
  if (!answer) {
    return std::unexpected(
        error_of(ApiErrorKind::Network, "Brindlewick is unreachable: " + answer.error().message));
  }
  return *std::move(answer);
}

Task<ApiAnswer> send_api_request(const ApiAccess& access, Settings settings, std::string base,
                                 std::string path, std::vector<QueryPair> query,
                                 std::optional<json> body, Method method) {
  auto url = request_url(base, path, query);
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto answer = co_await send_with_bearer(access, settings, *url, method, body, false);
  // Errors return at once too, so a network failure is not retried.
  if (!answer || answer->status != 401) co_return answer;
  co_return co_await after_refusal(access, std::move(settings), *std::move(url), method,
                                   std::move(body), *std::move(answer));
}

Task<ApiAnswer> after_refusal(const ApiAccess& access, Settings settings, std::string url,
                              Method method, std::optional<json> body, HttpResponse refused) {
  // A 401 is worth one renewal only for a sign-in that renews.
  if (!access.tokens.renewable(settings)) co_return refused;
  // The second answer is final, even if it is another 401, so there is no loop. If the renewal
  // itself fails, its Auth error takes the place of the 401.
  co_return co_await send_with_bearer(access, settings, url, method, body, true);
}

// Prepares a Get request without awaiting anything, using the same checks as api_exchange but only
// a token that is already at hand. Any step that fails gives none and drops the reason.
std::optional<HttpRequest> read_request_at_hand(const TokenSource& tokens, const Settings& settings,
                                                const std::string& path,
                                                const std::vector<QueryPair>& query) {
  if (!check_api_call(Method::Get, path, query, nullptr)) return std::nullopt;
  auto base = api_base_url(settings);
  if (!base) return std::nullopt;
  auto url = request_url(*base, path, query);
  if (!url) return std::nullopt;
  auto authorization = tokens.bearer_at_hand(settings);
  if (!authorization) return std::nullopt;
  return build_request(*url, Method::Get, *authorization, settings, std::nullopt);
}

}  // namespace brindle
