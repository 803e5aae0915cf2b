#pragma once
// The loopback end of the organisation sign-in: the browser comes back to
// http://127.0.0.1:47613/callback with the authorization code, and is answered with a page.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "core/runtime.hpp"

namespace brindle {

inline constexpr std::uint16_t kSignInPort = 47613;

// "http://127.0.0.1:<port>/callback"
std::string sign_in_redirect_uri(std::uint16_t port = kSignInPort);

// The authorization code, or the failure that ends the sign-in.
using CallbackOutcome = std::expected<std::string, std::string>;

struct CallbackAnswer {
  std::string response;                    // the bytes the browser is answered with
  std::optional<CallbackOutcome> outcome;  // set when this request ends the wait
};

// Answers what one connection sent: anything but the callback path gets the 64-byte
// "not found"; the callback ends the wait, with the code only when `state` matches.
CallbackAnswer answer_callback(std::string_view request, std::string_view state);

// The first value of `name` in a query string, form-decoded; present with "" counts.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

class SignInListener {
 public:
  // Binds 127.0.0.1:`port` (0: any free port); refused while another socket listens there.
  static std::expected<SignInListener, std::string> bind(const asio::any_io_executor& executor,
                                                         std::uint16_t port);

  std::uint16_t port() const;

  // Serves one connection at a time until a callback arrives or `limit` passes.
  Task<CallbackOutcome> wait_for_code(std::string state, std::chrono::steady_clock::duration limit);

 private:
  explicit SignInListener(asio::ip::tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {}
  Task<CallbackOutcome> serve_until_callback(const std::string& state);

  asio::ip::tcp::acceptor acceptor_;
};

}  // namespace brindle
