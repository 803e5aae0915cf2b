#pragma once
// Every request to the approvals service: its address rule, the eight calls this app makes
// (nothing else leaves), the bearer token with one renewal after a refusal, and the answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/service_access.hpp"
#include "core/method.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"

namespace brindle {

// A failed call: the text for the person and, when the service answered, its HTTP status, which
// the callers decide on (never the text).
struct YeslaneError {
  std::string message;
  std::uint16_t status = 0;
  bool operator==(const YeslaneError&) const = default;
};

using YeslaneResult = std::expected<nlohmann::json, YeslaneError>;
// The body of a 2xx answer as received, for readers that take it apart themselves.
using YeslaneText = std::expected<std::string, YeslaneError>;

// Arrays and objects inside one another that an answer may hold; one more level is no answer.
inline constexpr int kAnswerNestingLimit = 127;

struct YeslaneCall {
  Method method;
  std::string path;  // relative to the API base, no leading "/"
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<nlohmann::json> body;
};

// The address trimmed and without trailing "/": https, or http to localhost, 127.0.0.1 or
// [::1] as the HTTP client reads the host; a port of at most 65535; no query, fragment or user
// name. A host may be an internationalised name. Else the rule's text.
std::expected<std::string, std::string> check_yeslane_url(std::string_view address);

// The address as requests go to it: the host in its ASCII form (punycode for an
// internationalised name), and every other byte outside ASCII percent-encoded. None when the
// host has no ASCII form.
std::optional<std::string> yeslane_request_address(std::string_view address);

// The allow-list and its query and body rules; the refusal's text when the call is not one of
// the eight.
std::expected<void, std::string> check_yeslane_call(const YeslaneCall& call);

// The JSON value of a text from the service, or why it cannot be read: "it is not JSON
// (<the parser's message>)" or "it nests more than <limit> arrays and objects inside one
// another". The reason never quotes the text.
std::expected<nlohmann::json, std::string> read_answer_json(
    std::string_view text, int nesting_limit = kAnswerNestingLimit);

// The body of a 2xx answer, or the failure for an answer outside 2xx:
// "Yeslane: <message> (<status>[ <error>])".
YeslaneText yeslane_answer_text(long status, std::string body);

// The service's answer (null for an empty or unreadable body), or the failure for an answer
// outside 2xx.
YeslaneResult read_yeslane_answer(long status, std::string_view body);

// Checks the call, then sends it to <server>/api/v1/<path> with the token and the organisation;
// the body of a 2xx answer.
Task<YeslaneText> send_yeslane_request(const HttpClient& http, asio::thread_pool& pool,
                                       std::string server, std::string token, std::string org,
                                       YeslaneCall call);

// One call as the commands make it: the address and organisation of `settings`, the
// organisation's Quibb token, and once more with a renewed token after a 401. The body of a 2xx
// answer as received.
Task<YeslaneText> yeslane_call_text(const ServiceAccess& access, Settings settings,
                                    YeslaneCall call);

// yeslane_call_text with the body read as JSON (null for an empty or unreadable body).
Task<YeslaneResult> yeslane_call(const ServiceAccess& access, Settings settings, YeslaneCall call);

}  // namespace brindle
