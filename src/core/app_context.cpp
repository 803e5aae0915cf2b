/*
 * Builds the application's fixed description at start-up from the constants, the page's assets and
 * the window icon. The version text is parsed first, so a malformed one fails before anything else
 * is made.
 */
#include "core/app_context.hpp"

#include <charconv>

namespace brindle {

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  int* parts[] = {&version.major, &version.minor, &version.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::unexpected("invalid version: " + std::string(text));
      ++at;
    }
    // from_chars stops at the first character that is not part of the number: "0.4.1" is read as
    // 0, 4 and 1 with a dot required between them. A number too large for int is an error.
    auto [next, error] = std::from_chars(at, end, *parts[i]);
    if (error != std::errc() || next == at)
      return std::unexpected("invalid version: " + std::string(text));
    at = next;
  }
  // Anything left over is refused, as in "1.2.3-beta".
  if (at != end) return std::unexpected("invalid version: " + std::string(text));
  return version;
}

std::expected<AppContext, std::string> generate_app_context(
    AssetStore assets, std::span<const unsigned char> window_icon_png) {
  auto version = parse_semantic_version(kVersion);
  if (!version) return std::unexpected(version.error());

  AppContext context;
  context.config.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                    "icons/icon.icns", "icons/icon.ico"};
  context.assets = std::make_unique<AssetStore>(assets);
  // Only a view is kept, so the icon's bytes must outlive the context.
  context.window_icon_png = window_icon_png;
  context.package.version = *version;
  context.capability = resolved_capability();
  return context;
}

}  // namespace brindle
