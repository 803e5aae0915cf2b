/*
 * Waits on the loopback address for the browser to return from the sign-in and takes the
 * authorization code out of its request. After bind, wait_for_code races serve_until_callback
 * against a timer. That loop accepts a connection, reads once and passes the bytes to
 * answer_callback, which works out both the response and whether the wait is over. The `state` to
 * wait for must be the one sent with the sign-in request.
 */
#include "auth/sign_in_callback.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>

#include <array>

#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kReadSize = 8192;
constexpr std::string_view kCallbackPath = "/callback";
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Brindlewick</title>"
    "<body style=\"font:15px Inter,Segoe "
    "UI,sans-serif;background:#07090e;color:#aab4c5;display:grid;"
    "place-items:center;height:90vh\"><div><h2 "
    "style=\"color:#eef1f7\">Brindlewick</h2><p>__MSG__</p>"
    "<p>You can close this tab.</p></div></body>";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: "+" is a space, %XX a byte; invalid UTF-8 is replaced.
std::string form_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      // A "%" without two hex digits after it stays as it is: "5%" decodes to "5%", and "a%2Bb+c"
      // to "a+b c".
      bytes += text[i];
    }
  }
  return valid_utf8(bytes);
}

bool is_hex(char c) { return hex_value(c) >= 0; }

// Bytes that a URL's path, query and fragment may hold as they are.
bool is_plain_url_byte(char c) {
  constexpr std::string_view kMarks = "-._~!$&'()*+,;=:@/?";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kMarks.find(c) != std::string_view::npos;
}

// The target made fit for a strict URL parser the way browsers read it leniently: whatever may
// not stand as it is ("|", "{", "}", "^", a second "#", a "%" without two hex digits) is
// percent-encoded.
std::string strict_target(std::string_view target) {
  std::string strict;
  bool in_fragment = false;
  for (std::size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    // A valid escape keeps its "%", and its two digits pass as plain bytes on the next turns;
    // "%zz" becomes "%25zz".
    bool escape =
        c == '%' && i + 2 < target.size() && is_hex(target[i + 1]) && is_hex(target[i + 2]);
    bool fragment_starts = c == '#' && !in_fragment;
    if (is_plain_url_byte(c) || escape || fragment_starts) {
      strict += c;
      // From here on a "#" is encoded as %23, since a URL has one fragment at most.
      in_fragment = in_fragment || fragment_starts;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      // Unsigned, so that a byte above 127 gives an index within kHex: 0xE9 becomes %E9, and "|"
      // becomes %7C.
      auto byte = static_cast<unsigned char>(c);
      strict += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return strict;
}

// The message goes into the HTML unescaped, so callers pass fixed text and nothing taken from the
// request. The search resumes behind the inserted message, so a message that holds the marker
// itself cannot keep the loop running.
std::string page_with(std::string_view message) {
  std::string page(kPage);
  for (auto at = page.find("__MSG__"); at != std::string::npos;
       at = page.find("__MSG__", at + message.size())) {
    page.replace(at, 7, message);
  }
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// The second word of the first line, or nothing.
std::optional<std::string_view> request_target(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  };
  // For "GET /callback?code=a HTTP/1.1" the first turn steps over "GET" and the second returns
  // "/callback?code=a". A line with fewer than two words gives nothing.
  std::size_t at = 0;
  for (int word = 0; word < 2; ++word) {
    while (at < line.size() && is_space(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !is_space(line[end])) ++end;
    if (at == end) return std::nullopt;
    if (word == 1) return line.substr(at, end - at);
    at = end;
  }
  return std::nullopt;
}

}  // namespace

std::string sign_in_redirect_uri(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(kCallbackPath);
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::string_view piece = query.substr(0, query.find('&'));
    // The last piece has no "&" behind it; min keeps the cut within the query, since remove_prefix
    // past the end is undefined.
    query.remove_prefix(std::min(query.size(), piece.size() + 1));
    if (piece.empty()) continue;
    auto equals = piece.find('=');
    std::string_view key = piece.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    // The key is decoded before the comparison, so "co%64e=x" is found as code. A key without "="
    // gives an empty value.
    if (form_decode(key) == name) return form_decode(value);
  }
  return std::nullopt;
}

CallbackAnswer answer_callback(std::string_view request, std::string_view state) {
  // request_target returns a view into this text, so the text has to outlive target.
  std::string text = valid_utf8(request);
  auto target = request_target(text);
  if (!target) return {std::string(kNotFound), std::nullopt};
  const std::string address =
      "http://127.0.0.1" + strict_target(*target);  // the parsed view points into it
  auto url = boost::urls::parse_uri(address);
  // The path is compared whole and still encoded: "/callback/" and "/%63allback" get the 404 as
  // well.
  if (!url || url->encoded_path() != kCallbackPath) return {std::string(kNotFound), std::nullopt};

  std::string_view query = url->encoded_query();
  if (auto error = query_param(query, "error")) {
    return {page_with("Sign-in was declined."),
            std::unexpected("Quibb declined the sign-in: " + *error)};
  }
  auto code = query_param(query, "code");
  auto returned_state = query_param(query, "state");
  // The code is handed on only when both are present and the returned state equals ours; a
  // mismatch ends the wait too, as a failure.
  if (code && returned_state && *returned_state == state) {
    return {page_with("You are signed in to Brindlewick."), *code};
  }
  return {page_with("This sign-in reply was not for this window."),
          std::unexpected(std::string("the sign-in reply did not match this request"))};
}

std::expected<SignInListener, std::string> SignInListener::bind(
    const asio::any_io_executor& executor, std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), error);
  // The connections this listener closed keep the port in TIME_WAIT for a minute, which on
  // Linux refuses the next sign-in's bind. Reuse lets it through those; a port that another
  // socket listens on is still refused.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                           error.message());
  return SignInListener(std::move(acceptor));
}

// After a bind with port 0 this is the port the system picked.
std::uint16_t SignInListener::port() const { return acceptor_.local_endpoint().port(); }

Task<CallbackOutcome> SignInListener::serve_until_callback(const std::string& state) {
  for (;;) {
    boost::system::error_code error;
    tcp::socket connection =
        co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    // A failed accept ends the wait; an error on a single connection further down does not.
    if (error) co_return std::unexpected(error.message());

    std::array<char, kReadSize> buffer;
    std::size_t read = co_await connection.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    // A failed read counts as an empty request, which answer_callback meets with the 404 and no
    // outcome.
    if (error) read = 0;
    CallbackAnswer answer = answer_callback(std::string_view(buffer.data(), read), state);
    co_await asio::async_write(connection, asio::buffer(answer.response),
                               asio::redirect_error(asio::use_awaitable, error));
    connection.close(error);
    // Reached even when the page could not be sent, so a code that arrived is not lost with the
    // connection.
    if (answer.outcome) co_return std::move(*answer.outcome);
  }
}

Task<CallbackOutcome> SignInListener::wait_for_code(std::string state,
                                                    std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The operator cancels the loser, and index() names the winner: 0 for the callback, 1 for the
  // timer. `state` lives in this coroutine's frame, so the reference handed to the loop stays
  // valid.
  auto first = co_await (serve_until_callback(state) || timer.async_wait(asio::use_awaitable));
  if (first.index() == 1)
    co_return std::unexpected(std::string("sign-in timed out after 5 minutes"));
  co_return std::get<0>(std::move(first));
}

}  // namespace brindle
