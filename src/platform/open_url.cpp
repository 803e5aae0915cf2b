#include "platform/open_url.hpp"

#include <gio/gio.h>

namespace brindle {

std::expected<void, std::string> open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "no application opens it";
  g_clear_error(&error);
  return std::unexpected(message);
}

}  // namespace brindle
