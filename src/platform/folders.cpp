#include "platform/folders.hpp"

#include <glib.h>

#include <cstdlib>

#include "core/app_context.hpp"

namespace brindle {
namespace {

std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  std::filesystem::path path = value ? value : "";
  return path.is_absolute() ? path : std::filesystem::path();
}

std::expected<std::filesystem::path, std::string> user_data_folder() {
  if (auto xdg = absolute_env("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  if (auto home = absolute_env("HOME"); !home.empty()) return home / ".local" / "share";
  return std::unexpected(std::string("cannot find the application data folder: neither XDG_DATA_HOME nor HOME is set"));
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_folder() {
  auto base = user_data_folder();
  if (!base) return std::unexpected(base.error());
  return *base / kIdentifier;
}

std::filesystem::path tkh_data_dir() {
  constexpr const char* kTkhFolder = "com.tinkerhaw.desktop";
  if (auto appdata = absolute_env("APPDATA"); !appdata.empty()) return appdata / kTkhFolder;
  return std::filesystem::path(g_get_user_data_dir()) / kTkhFolder;
}

std::filesystem::path webview_data_folder() {
  return std::filesystem::path(g_get_user_state_dir()) / kIdentifier / "webview";
}

}  // namespace brindle
