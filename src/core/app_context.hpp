/*
 * Holds the application's identity and its window and page setup as constants and plain structs
 * whose defaults come from them. generate_app_context fills in the rest, and the resulting
 * AppContext carries it all as one value.
 */
#pragma once
// Who the application is and how its one window and page are set up; fixed when built.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/asset_store.hpp"
#include "core/capability.hpp"

namespace brindle {

inline constexpr std::string_view kProductName = "Brindlewick";
// Must stay three numbers joined by dots, or generate_app_context fails.
inline constexpr std::string_view kVersion = "0.4.1";
inline constexpr std::string_view kIdentifier = "cloud.fenwharf.brindle";
// Scripts fall under default-src and so load only from the page's own origin; inline code is
// allowed for styles alone. Connections may go only to the ipc addresses.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: "
    "http://ipc.localhost";

struct WindowSetup {
  // SetupHook's contract refers to the window by this label.
  std::string label = "main";
  std::string title{kProductName};
  std::string address = "index.html";
  int width = 1280;
  int height = 820;
  int min_width = 900;
  int min_height = 560;
  bool centred = true;
  bool decorations = false;
};

struct ShellConfig {
  std::string product_name{kProductName};
  std::string version{kVersion};
  std::string identifier{kIdentifier};
  WindowSetup window;
  std::string page_policy{kPagePolicy};
  std::string page_folder = "../app/dist";
  std::vector<std::string> packaging_icons;
};

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct PackageInfo {
  std::string name{kProductName};
  // Stays 0.0.0 until generate_app_context sets it from kVersion.
  SemanticVersion version;
  std::string description = "Brindlewick Desktop: work the Brindlewick backlog, live";
  std::string package_name = "brindle-desktop";
};

// Can be moved but not copied, because it owns the assets through a unique_ptr.
struct AppContext {
  ShellConfig config;
  std::unique_ptr<AssetStore> assets;
  std::span<const unsigned char> window_icon_png;  // empty: no default icon
  PackageInfo package;
  Capability capability;
};

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Made once, on the start-up thread; a failure ends the process.
std::expected<AppContext, std::string> generate_app_context(
    AssetStore assets, std::span<const unsigned char> window_icon_png);

}  // namespace brindle
