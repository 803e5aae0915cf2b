/*
 * Reads a JSON array of projects into a list and writes such a list back as JSON. Text that cannot
 * be read, is not UTF-8 or does not parse to an array gives an empty list, while a single bad
 * element is just left out.
 */
#include "tkh/recent_projects.hpp"

#include "core/read_whole_file.hpp"
#include "core/strict_json.hpp"
#include "core/text_cleanup.hpp"

namespace brindle {

std::optional<RecentProject> read_project_entry(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto path = value.find("path");
  if (path == value.end() || !path->is_string()) return std::nullopt;
  std::string trimmed = trim(path->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  auto name = value.find("name");
  // A missing or non-text name becomes empty and the entry stays; the path decides alone whether
  // it is usable.
  return RecentProject{
      .name = name != value.end() && name->is_string() ? name->get<std::string>() : "",
      .path = std::move(trimmed)};
}

std::vector<RecentProject> projects_from_text(std::string_view text) {
  if (!is_valid_utf8(text)) return {};
  // The strict reader refuses a leading byte-order mark, as this list must.
  auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->value.is_array()) return {};
  std::vector<RecentProject> projects;
  for (const auto& element : parsed->value) {
    if (auto project = read_project_entry(element)) projects.push_back(*std::move(project));
    // Counts the entries kept, not the elements seen: with 5 bad ones in front, reading goes on to
    // element 105.
    if (projects.size() == kRecentProjectLimit) break;
  }
  return projects;
}

std::vector<RecentProject> read_projects_file(const std::filesystem::path& path) {
  auto text = read_outside_file(path);
  return text ? projects_from_text(*text) : std::vector<RecentProject>{};
}

nlohmann::ordered_json recent_projects_to_json(const std::vector<RecentProject>& projects) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& project : projects)
    list.push_back({{"name", project.name}, {"path", project.path}});
  return list;
}

}  // namespace brindle
