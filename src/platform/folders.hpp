#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brindle {

// The application's own files: $XDG_DATA_HOME (when absolute), else ~/.local/share, joined with
// the application identifier. Fails when neither can be found.
std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view identifier);

// TKH's data folder: $APPDATA when absolute, else the user data folder, joined with
// "com.tinkerhaw.desktop". Never a relative path.
std::filesystem::path tkh_data_dir();

// Where TKH's executable usually is: $LOCALAPPDATA when absolute, else the user data folder,
// joined with "Tinkerhaw/tinkerhaw".
std::filesystem::path tkh_default_exe();

// Where the web view keeps its own data (local storage): $XDG_STATE_HOME when absolute, else
// ~/.local/state, joined with the application identifier and "webview".
std::filesystem::path webview_data_folder(std::string_view identifier);

}  // namespace brindle
