#pragma once
// TKH's list of the project folders it opened lately, read from its projects.json. Any problem
// with the file makes a shorter or empty list, never a failure.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle {

inline constexpr std::size_t kRecentProjectLimit = 100;

struct RecentProject {
  std::string name;
  std::string path;
  bool operator==(const RecentProject&) const = default;
};

// One element of the file's array: an object with a text path that is not blank once trimmed.
std::optional<RecentProject> read_project_entry(const nlohmann::json& value);

// The file's text as the list: the first 100 usable entries, in file order.
std::vector<RecentProject> projects_from_text(std::string_view text);

// Reads the file afresh.
std::vector<RecentProject> read_projects_file(const std::filesystem::path& path);

// [{"name", "path"}, ...].
nlohmann::ordered_json recent_projects_to_json(const std::vector<RecentProject>& projects);

}  // namespace brindle
