/*
 * Finds git checkouts by looking for a .git entry in a folder's children and grandchildren.
 * scan_checkouts lists both levels through child_folders, which filters and sorts, so a child
 * comes before its own children. One result list serves both levels, and add ends the whole scan
 * when it is full.
 */
#include "tkh/git_checkouts.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace fs = std::filesystem;

namespace brindle {
namespace {

constexpr std::array<std::string_view, 6> kSkippedNames = {"node_modules", "target", "dist",
                                                           "build",        "vendor", "venv"};

bool is_skipped(const std::string& name) {
  return name.starts_with('.') || std::ranges::find(kSkippedNames, name) != kSkippedNames.end();
}

bool holds_git(const fs::path& folder) {
  std::error_code ignored;
  return fs::exists(folder / ".git", ignored);
}

// Adds the checkout; false once the result is full.
bool add(std::vector<fs::path>& found, const fs::path& checkout) {
  found.push_back(checkout);
  return found.size() < kCheckoutLimit;
}

}  // namespace

std::vector<fs::path> child_folders(const fs::path& folder) {
  std::vector<fs::path> children;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return children;
  for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
    // A listing that fails midway keeps the children read so far.
    if (error) break;
    // By what the listing says of the entry itself: a link to a folder is not entered.
    std::error_code unreadable;
    if (!entries->is_directory(unreadable) || entries->is_symlink(unreadable) || unreadable)
      continue;
    std::string name = entries->path().filename().string();
    if (!is_skipped(name)) children.push_back(entries->path());
  }
  // The lambda returns the name by value, since filename() gives a temporary that a reference
  // would outlive.
  std::ranges::sort(children, {}, [](const fs::path& path) { return path.filename().native(); });
  return children;
}

std::vector<fs::path> scan_checkouts(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& child : child_folders(root)) {
    // add runs only for a folder holding .git. A child that is a checkout is still searched for
    // nested ones.
    if (holds_git(child) && !add(found, child)) return found;
    for (const auto& grandchild : child_folders(child)) {
      if (holds_git(grandchild) && !add(found, grandchild)) return found;
    }
  }
  return found;
}

}  // namespace brindle
