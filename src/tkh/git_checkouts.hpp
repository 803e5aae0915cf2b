#pragma once
// The git checkouts one or two folder levels below a folder, found without running git: hidden
// folders, heavy build and dependency folders and links are never entered, and the scan stops
// at 80 checkouts.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace brindle {

inline constexpr std::size_t kCheckoutLimit = 80;

// The sub-folders the scan may enter, sorted by name in code point order: no links, no names
// beginning with "." and none of node_modules, target, dist, build, vendor and venv. A folder
// that cannot be listed has none.
std::vector<std::filesystem::path> child_folders(const std::filesystem::path& folder);

// Each child holding a .git (file or folder), followed by its own children that hold one.
std::vector<std::filesystem::path> scan_checkouts(const std::filesystem::path& root);

}  // namespace brindle
