#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindle {

// Why a request to another address is not sent.
inline constexpr std::string_view kCredentialsNeedHttps =
    "sign-ins travel only over https, or over plain http to this computer";

// Where an address leads: scheme and host in lower case, the port with the scheme's default
// filled in.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const UrlOrigin&) const = default;
};

// Read with the HTTP client's own parser, so it is the address as a request goes out; none when
// it does not parse.
std::optional<UrlOrigin> url_origin(std::string_view url);

// 127.0.0.0/8, [::1] or localhost, as url_origin gives the host.
bool is_loopback_host(std::string_view host);

// True when a request to `url` may carry a token or a key: https, or plain http to this
// computer. An address that does not parse may not.
bool may_carry_credentials(std::string_view url);

}  // namespace brindle
