#pragma once

#include <expected>
#include <string>

namespace brindle {

// Opens a URL with the desktop's default handler for its scheme; no shell is involved.
std::expected<void, std::string> open_with_default_handler(const std::string& url);

}  // namespace brindle
