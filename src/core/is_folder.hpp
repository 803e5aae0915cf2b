#pragma once

#include <filesystem>

namespace brindle {

// A folder on this computer, links followed. A path holding a NUL is none: the system would see
// it cut short, a different path from the one checked and kept.
bool is_folder(const std::filesystem::path& path);

}  // namespace brindle
