#pragma once
// An organisation's short name: it names the credential file, goes into the organisation
// header and forms the service addresses, so one rule holds everywhere.

#include <expected>
#include <string>
#include <string_view>

namespace brindle {

// 1 to 63 bytes of a-z, 0-9 and '-', neither first nor last '-'.
bool is_valid_org_slug(std::string_view text);

// The chosen organisation's slug when the org setting is a valid one, else
// "choose your organisation first".
std::expected<std::string, std::string> require_org(std::string_view org_setting);

}  // namespace brindle
