/*
 * The NUL test comes first, and a path that cannot be examined counts as no folder.
 */
#include "core/is_folder.hpp"

#include <string>

namespace brindle {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ignored;
  return path.native().find('\0') == std::string::npos &&
         std::filesystem::is_directory(path, ignored);
}

}  // namespace brindle
