#pragma once
// open_link: hands a link to the desktop only when it cannot run code, reach local files or
// start system tools.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace brindle {

inline constexpr std::string_view kLinkRefused = "that link is not one this app opens";

bool is_openable_link(std::string_view url);

using LinkOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// Null on success; the refusal or "cannot open the link: " and the opener's reason otherwise.
std::expected<void, std::string> open_link(const std::string& url, const LinkOpener& opener);

}  // namespace brindle
