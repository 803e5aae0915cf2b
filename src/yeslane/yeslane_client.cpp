/*
 * Makes the calls to the approvals service and holds them to a fixed list. yeslane_call_text
 * checks the configured address and organisation, gets a token and hands over to
 * send_yeslane_request, which tests the call against the list, builds the URL and fetches; a 401
 * leads to one more round with a renewed token. yeslane_answer_text turns status and body into
 * text or a YeslaneError, and read_answer_json parses with a limit on nesting. The address goes
 * through yeslane_request_address both when it is checked and when it is sent, so both work on the
 * same form.
 */
#include "yeslane/yeslane_client.hpp"

#include <idn2.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>

#include "auth/tokens.hpp"
#include "core/bounded_json.hpp"
#include "core/http_fetch.hpp"
#include "core/org_slug.hpp"
#include "core/text_cleanup.hpp"
#include "net/form_encoding.hpp"
#include "net/secure_address.hpp"
#include "yeslane/decision.hpp"

namespace brindle {
namespace {

using nlohmann::json;

constexpr std::string_view kUuidSegment = "{uuid}";
constexpr std::string_view kNotUrl = "the approvals server address is not a URL";
constexpr std::string_view kNotHttps = "the approvals server must use https";
constexpr std::string_view kNotPlain = "the approvals server address is a plain https address";

// One permitted call. The query and body names are those that may appear; none of them is
// required. The views point at string literals, so they stay valid.
struct AllowedCall {
  Method method;
  std::string_view pattern;
  std::vector<std::string_view> query_names;
  std::vector<std::string_view> body_members;
};

const std::array<AllowedCall, 8>& allowed_calls() {
  // A new call needs a row here, or check_yeslane_call refuses it. A new query name also needs a
  // rule in valid_query_value, which turns down names it does not know.
  static const std::array<AllowedCall, 8> calls = {{
      {Method::Get, "me", {}, {}},
      {Method::Get, "inbox", {"status"}, {}},
      {Method::Get, "inbox/{uuid}", {}, {}},
      {Method::Post,
       "inbox/{uuid}/decide",
       {},
       {"choice", "comment", "device_id", "signed_at", "signature"}},
      {Method::Get, "feed", {"after"}, {}},
      {Method::Get, "devices", {}, {}},
      {Method::Post, "devices", {}, {"name", "platform", "public_key", "enrol_code"}},
      {Method::Post, "devices/{uuid}/revoke", {}, {}},
  }};
  return calls;
}

// Empty segments are kept: "inbox/" gives "inbox" and "", and so does not match the pattern
// "inbox".
std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    auto slash = path.find('/', start);
    // For the last segment `slash` is npos; the length is then far too large and substr cuts it at
    // the end of the text.
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

bool matches(const AllowedCall& entry, Method method, std::string_view path) {
  if (entry.method != method) return false;
  auto wanted = segments_of(entry.pattern);
  auto given = segments_of(path);
  if (wanted.size() != given.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    // A segment is either a UUID or exactly the literal of the pattern, case included, so nothing
    // such as ".." or a percent-escape gets into the request path.
    bool fits = wanted[i] == kUuidSegment ? is_uuid_text(given[i]) : wanted[i] == given[i];
    if (!fits) return false;
  }
  return true;
}

bool valid_query_value(std::string_view name, std::string_view value) {
  if (name == "after") {
    // Eighteen digits at most keep the number within a signed 64-bit integer, whose largest value
    // has nineteen.
    return !value.empty() && value.size() <= 18 &&
           std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; });
  }
  return name == "status" && value == "pending";
}

// In double quotes, with the escapes a strict reader's messages use.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a byte of a UTF-8 sequence would be negative and pass for a control
    // character below. As unsigned it falls through to the last branch and is copied as it is.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[12];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

std::expected<void, std::string> check_body(const AllowedCall& entry, const YeslaneCall& call) {
  // A missing body passes for a POST too; build_request then sends an empty object.
  if (!call.body) return {};
  if (call.method == Method::Get) return std::unexpected("a read carries no body");
  if (!call.body->is_object()) return std::unexpected("a Yeslane body is a JSON object");
  // The object keeps its members in byte order of their names already.
  for (const auto& [name, value] : call.body->items()) {
    // Only the names at the top level are checked, not their values.
    if (!contains(entry.body_members, name)) {
      return std::unexpected(std::string(method_name(call.method)) + " " + call.path +
                             " may not send the field " + quoted_text(name));
    }
  }
  return {};
}

// An empty port means the scheme's own; a number past 65535 names no port at all.
bool is_port_text(std::string_view port) {
  unsigned value = 0;
  // Text after the digits leaves `end` short of the port's end, so "80a" fails; "65536" reads
  // completely but fails the bound. An empty port is an error to from_chars, hence its own test.
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  return port.empty() ||
         (error == std::errc() && end == port.data() + port.size() && value <= 65535);
}

bool is_loopback_name(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme in lower case, when the text opens with one as the URL standard reads it: a
// letter, then letters, digits, "+", "-" or ".", then ":".
std::optional<std::string> scheme_of(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(text[0]))
    return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  bool valid = std::ranges::all_of(scheme, [](char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
  if (!valid) return std::nullopt;
  return lower_ascii(scheme);
}

// Bytes outside ASCII as "%XX", as the URL standard writes them outside the host.
std::string percent_encode_non_ascii(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii(c)) {
      out += c;
      continue;
    }
    // Room for "%", two digits and the terminator: the two bytes of "é" come out as "%C3%A9".
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
    out += escaped;
  }
  return out;
}

// Applied to converted names: the mapping can turn a character outside ASCII into ASCII
// punctuation, such as a full-width slash into "/", which would end the host early.
bool is_forbidden_in_domain(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// The host's ASCII form by the URL standard's domain rules (UTS #46, non-transitional): an
// internationalised name in punycode. None when the name has no such form.
std::optional<std::string> ascii_host(std::string_view host) {
  // An ASCII host is returned as it stands, even when empty, so bracketed IPv6 addresses never
  // reach the conversion.
  if (std::ranges::all_of(host, is_ascii)) return std::string(host);
  char* converted = nullptr;
  // "bücher.example" becomes "xn--bcher-kva.example". Non-transitional processing keeps "ß" as a
  // letter of its own instead of turning it into "ss".
  int status = idn2_to_ascii_8z(std::string(host).c_str(), &converted,
                                IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Takes the buffer before the status is looked at, so each return below frees it; a null pointer
  // is not passed to the deleter.
  std::unique_ptr<char, decltype(&idn2_free)> owned(converted, &idn2_free);
  if (status != IDN2_OK) return std::nullopt;
  std::string ascii(owned.get());
  if (ascii.empty() || std::ranges::any_of(ascii, is_forbidden_in_domain)) return std::nullopt;
  return ascii;
}

// Where the host of "<scheme>://[<user>@]<host>[:<port>]..." lies, [begin, end); none without
// an authority.
std::optional<std::pair<std::size_t, std::size_t>> host_span(std::string_view text) {
  auto slashes = text.find("://");
  if (slashes == std::string_view::npos) return std::nullopt;
  std::size_t start = slashes + 3;
  std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  auto at = text.substr(start, end - start).rfind('@');
  std::size_t begin = at == std::string_view::npos ? start : start + at + 1;
  // An empty host gives an empty span, not none, and text[begin] below is never read past the end.
  if (begin >= end) return std::pair{begin, begin};
  std::size_t host_end = text[begin] == '[' ? text.find(']', begin) : text.find(':', begin);
  if (host_end != std::string_view::npos && text[begin] == '[') ++host_end;
  // The minimum covers a host without a port, where the search gives npos, and a colon found
  // further on in the path.
  return std::pair{begin, std::min(host_end, end)};
}

HttpRequest build_request(std::string url, const std::string& token, const std::string& org,
                          const YeslaneCall& call) {
  HttpRequest request{.method = std::string(method_name(call.method)), .url = std::move(url)};
  if (call.method == Method::Post) {
    // A POST without a body sends "{}". The replace handler writes U+FFFD for bytes that are not
    // UTF-8, where dump would otherwise throw.
    request.body =
        call.body.value_or(json::object()).dump(-1, ' ', false, json::error_handler_t::replace);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  request.headers.emplace_back("Authorization", "Bearer " + token);
  request.headers.emplace_back("X-Quibb-Org", org);
  request.headers.emplace_back("Accept", "application/json");
  return request;
}

}  // namespace

std::optional<std::string> yeslane_request_address(std::string_view address) {
  auto host = host_span(address);
  if (!host) return percent_encode_non_ascii(address);
  auto [begin, end] = *host;
  auto ascii = ascii_host(address.substr(begin, end - begin));
  if (!ascii) return std::nullopt;
  return percent_encode_non_ascii(address.substr(0, begin)) + *ascii +
         percent_encode_non_ascii(address.substr(end));
}

std::expected<std::string, std::string> check_yeslane_url(std::string_view address) {
  std::string text = trim(address);
  while (!text.empty() && text.back() == '/') text.pop_back();
  auto scheme = scheme_of(text);
  if (!scheme) return std::unexpected(std::string(kNotUrl));
  // Any other scheme makes a URL of nearly any text (javascript:, mailto:, file:), never an
  // approvals server.
  if (scheme != "https" && scheme != "http") return std::unexpected(std::string(kNotHttps));
  // Read as a request would send it. What the URL standard would repair before sending (white
  // space, a backslash, a broken percent-escape, a missing "//") is refused: the text itself
  // is what gets stored and sent.
  if (contains_white_space(text)) return std::unexpected(std::string(kNotUrl));
  // Converted first because parse_uri takes ASCII only; a host without an ASCII form is refused
  // here.
  auto request = yeslane_request_address(text);
  if (!request) return std::unexpected(std::string(kNotUrl));
  auto url = boost::urls::parse_uri(*request);
  // The URL grammar sets no limit on a port's digits, so the range needs its own test.
  if (!url || !url->has_authority() || url->encoded_host().empty() || !is_port_text(url->port())) {
    return std::unexpected(std::string(kNotUrl));
  }
  // The host as the HTTP client reads it: Boost.URL 1.81 takes a name that begins with an
  // address for the address.
  auto origin = url_origin(*request);
  if (scheme == "http" && !(origin && is_loopback_name(origin->host))) {
    return std::unexpected(std::string(kNotHttps));
  }
  // The call's path is appended to this text, so after a "?" or "#" it would land in the query or
  // fragment. A path in the address is allowed and becomes a prefix.
  if (url->has_query() || url->has_fragment() || !url->encoded_user().empty()) {
    return std::unexpected(std::string(kNotPlain));
  }
  return text;
}

std::expected<void, std::string> check_yeslane_call(const YeslaneCall& call) {
  const auto& calls = allowed_calls();
  // No method and pattern pair occurs twice in the list, so the first match is the entry whose
  // names apply to the query and the body.
  auto entry = std::ranges::find_if(
      calls, [&](const AllowedCall& allowed) { return matches(allowed, call.method, call.path); });
  if (entry == calls.end()) {
    return std::unexpected("this app does not make the Yeslane call " +
                           std::string(method_name(call.method)) + " " + call.path);
  }
  for (const auto& [name, value] : call.query) {
    if (!contains(entry->query_names, name)) {
      return std::unexpected("this app does not send " + quoted_text(name) + " to Yeslane");
    }
    if (!valid_query_value(name, value)) {
      return std::unexpected("this app does not send " + name + "=" + quoted_text(value) +
                             " to Yeslane");
    }
  }
  return check_body(*entry, call);
}

std::expected<json, std::string> read_answer_json(std::string_view text, int nesting_limit) {
  // Parsed as received: a text that is not valid UTF-8 is not JSON.
  bool too_deep = false;
  auto parsed = parse_bounded_json<json>(text, [&](int depth, json::parse_event_t event, json&) {
    bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    // The depth is 0 for the outermost array or object: with a limit of 2, [[1]] passes and
    // [[[1]]] is refused at depth 2.
    if (opens && depth >= nesting_limit) too_deep = true;
    // Returning false makes the parser drop the value, not fail, so the flag has to be tested
    // after the parse; without that a shortened value would pass as the answer.
    return !too_deep;
  });
  if (!parsed) return std::unexpected("it is not JSON (" + parsed.error() + ")");
  if (too_deep) {
    return std::unexpected("it nests more than " + std::to_string(nesting_limit) +
                           " arrays and objects inside one another");
  }
  return *std::move(parsed);
}

YeslaneText yeslane_answer_text(long status, std::string body) {
  // A successful body is handed on unread, whether or not it is JSON; each caller decides how
  // strictly to read it.
  if (status >= 200 && status <= 299) return body;
  // An error body that cannot be read becomes null and leaves the general text: "Yeslane: the
  // request failed (502)". With message "not allowed" and error "forbidden", a 403 gives "Yeslane:
  // not allowed (403 forbidden)".
  json value = read_answer_json(body).value_or(json());
  std::string message = "the request failed";
  std::string detail;
  if (value.is_object()) {
    if (auto found = value.find("message"); found != value.end() && found->is_string()) {
      message = found->get<std::string>();
    }
    if (auto found = value.find("error"); found != value.end() && found->is_string() &&
                                          !found->get_ref<const std::string&>().empty()) {
      detail = " " + found->get<std::string>();
    }
  }
  return std::unexpected(
      YeslaneError{"Yeslane: " + message + " (" + std::to_string(status) + detail + ")",
                   static_cast<std::uint16_t>(status)});
}

YeslaneResult read_yeslane_answer(long status, std::string_view body) {
  auto text = yeslane_answer_text(status, std::string(body));
  if (!text) return std::unexpected(std::move(text.error()));
  return read_answer_json(*text).value_or(json());
}

Task<YeslaneText> send_yeslane_request(const HttpClient& http, asio::thread_pool& pool,
                                       std::string server, std::string token, std::string org,
                                       YeslaneCall call) {
  // Comes before the address or the token is used, so a call outside the list is never sent.
  if (auto allowed = check_yeslane_call(call); !allowed) {
    co_return std::unexpected(YeslaneError{allowed.error()});
  }
  // A line break in the token would end the Authorization header and begin another. The error text
  // leaves the token out.
  if (!is_header_value(token)) {
    co_return std::unexpected(
        YeslaneError{"Yeslane is unreachable: the token cannot be sent in a header"});
  }
  auto address = yeslane_request_address(server);
  if (!address) co_return std::unexpected(YeslaneError{std::string(kNotUrl)});
  std::string url = *address + "/api/v1/" + call.path;
  if (!call.query.empty()) url += "?" + form_encode(call.query);
  auto answer = with_lost_body_empty(
      co_await fetch(http, pool, build_request(std::move(url), token, org, call)));
  if (!answer)
    co_return std::unexpected(YeslaneError{"Yeslane is unreachable: " + answer.error().message});
  co_return yeslane_answer_text(answer->status, std::move(answer->body));
}

Task<YeslaneText> yeslane_call_text(const ServiceAccess& access, Settings settings,
                                    YeslaneCall call) {
  auto server = check_yeslane_url(settings.yeslane_url);
  if (!server) co_return std::unexpected(YeslaneError{server.error()});
  // The organisation is sent as a header with each request, so it is checked before a token is
  // asked for.
  if (!is_valid_org_slug(settings.org)) {
    co_return std::unexpected(YeslaneError{"choose your organization first"});
  }
  // The first round takes the token without forcing a renewal, the second forces one. A second 401
  // is returned as the answer.
  for (bool force = false;; force = true) {
    auto token = co_await yeslane_token(access, settings, force);
    if (!token) co_return std::unexpected(YeslaneError{token.error()});
    // The call, address and organisation are passed as copies, because a second round needs them
    // again.
    auto answer = co_await send_yeslane_request(access.http, access.pool, *server, *token,
                                                settings.org, call);
    // A refused token is worth one renewal, never two.
    if (answer || answer.error().status != 401 || force) co_return answer;
  }
}

Task<YeslaneResult> yeslane_call(const ServiceAccess& access, Settings settings, YeslaneCall call) {
  auto text = co_await yeslane_call_text(access, std::move(settings), std::move(call));
  if (!text) co_return std::unexpected(std::move(text.error()));
  // A 2xx status counts as success even when the body is not JSON, which then reads as null.
  // decide_request thus treats such a decision as taken and forgets its kept copies.
  co_return read_answer_json(*text).value_or(json());
}

}  // namespace brindle
