#include "platform/folders.hpp"

#include <glib.h>

#include <cstdlib>
#include <optional>

namespace brindle {
namespace {

namespace fs = std::filesystem;

fs::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  fs::path path = value ? value : "";
  return path.is_absolute() ? path : fs::path();
}

// An XDG base folder: the variable when it holds an absolute path (relative values are ignored,
// as the XDG rules say), else `under_home` in $HOME.
std::optional<fs::path> xdg_folder(const char* variable, const fs::path& under_home) {
  if (auto xdg = absolute_env(variable); !xdg.empty()) return xdg;
  if (auto home = absolute_env("HOME"); !home.empty()) return home / under_home;
  return std::nullopt;
}

// As above, with the home folder from the user database when $HOME is unusable.
fs::path xdg_folder_or_home(const char* variable, const fs::path& under_home) {
  return xdg_folder(variable, under_home).value_or(fs::path(g_get_home_dir()) / under_home);
}

const fs::path kDataUnderHome = fs::path(".local") / "share";

}  // namespace

std::expected<fs::path, std::string> app_data_folder(std::string_view identifier) {
  auto base = xdg_folder("XDG_DATA_HOME", kDataUnderHome);
  if (!base)
    return std::unexpected(std::string(
        "cannot find the application data folder: neither XDG_DATA_HOME nor HOME is set"));
  return *base / identifier;
}

fs::path tkh_data_dir() {
  constexpr const char* kTkhFolder = "com.tinkerhaw.desktop";
  if (auto appdata = absolute_env("APPDATA"); !appdata.empty()) return appdata / kTkhFolder;
  return xdg_folder_or_home("XDG_DATA_HOME", kDataUnderHome) / kTkhFolder;
}

fs::path tkh_default_exe() {
  const fs::path under = fs::path("Tinkerhaw") / "tinkerhaw";
  if (auto local = absolute_env("LOCALAPPDATA"); !local.empty()) return local / under;
  return xdg_folder_or_home("XDG_DATA_HOME", kDataUnderHome) / under;
}

fs::path webview_data_folder(std::string_view identifier) {
  return xdg_folder_or_home("XDG_STATE_HOME", fs::path(".local") / "state") / identifier /
         "webview";
}

}  // namespace brindle
