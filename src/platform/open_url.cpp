/*
 * Hands a URL to GIO, which picks the application, and turns a GError into the text of the failed
 * result.
 */
#include "platform/open_url.hpp"

#include <gio/gio.h>

#include "platform/glib_handle.hpp"

namespace brindle {

std::expected<void, std::string> open_with_default_handler(const std::string& url) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) return {};
  return std::unexpected(error_text(ErrorHandle(raw), "no application opens it"));
}

}  // namespace brindle
