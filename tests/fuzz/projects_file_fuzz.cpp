// libFuzzer target for the reading of TKH's projects.json. Input: the file's bytes.
#include "core/text_cleanup.hpp"
#include "fuzz_checks.hpp"
#include "tkh/recent_projects.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto projects = brindle::projects_from_text(brindle::fuzz::text_of(data, size));
  require(projects.size() <= brindle::kRecentProjectLimit);
  for (const auto& project : projects) {
    require(!project.path.empty() && brindle::trim(project.path) == project.path);
    require(brindle::is_valid_utf8(project.name) && brindle::is_valid_utf8(project.path));
  }
  return 0;
}
