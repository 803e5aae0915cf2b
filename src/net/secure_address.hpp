#pragma once

#include <string_view>

namespace brindle {

// Why a request to another address is not sent.
inline constexpr std::string_view kCredentialsNeedHttps =
    "sign-ins travel only over https, or over plain http to this computer";

// True when a request to `url` may carry a token or a key: https, or plain http to this
// computer (127.0.0.0/8, ::1 or localhost). An address that does not parse may not.
bool may_carry_credentials(std::string_view url);

}  // namespace brindle
