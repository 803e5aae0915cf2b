/*
 * Renames a file to the first unused aside name, counting n up from 1; only names after the first
 * carry the number.
 */
#include "core/kept_aside.hpp"

#include "core/system_error_text.hpp"

namespace fs = std::filesystem;

namespace brindle {
namespace {

fs::path aside_name(const fs::path& path, int n) {
  fs::path aside = path;
  aside += ".unreadable";
  if (n > 1) aside += "." + std::to_string(n);
  return aside;
}

}  // namespace

std::expected<void, std::string> keep_aside(const fs::path& path) {
  std::error_code error;
  for (int n = 1;; ++n) {
    fs::path aside = aside_name(path, n);
    // symlink_status does not follow links, so a dangling link also counts as a taken name and is
    // not replaced.
    if (fs::exists(fs::symlink_status(aside, error))) continue;
    fs::rename(path, aside, error);
    if (error && error != std::errc::no_such_file_or_directory)
      return std::unexpected("cannot write " + aside.string() + ": " + system_error_text(error));
    return {};
  }
}

}  // namespace brindle
