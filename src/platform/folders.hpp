#pragma once

#include <filesystem>

namespace brindle {

// Where the web view keeps its own data (local storage): $XDG_STATE_HOME, else
// ~/.local/state, joined with the application identifier and "webview".
std::filesystem::path webview_data_folder();

}  // namespace brindle
