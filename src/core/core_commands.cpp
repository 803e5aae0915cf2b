/*
 * Answers the page's commands for reading and changing settings, choosing a project's folder and
 * opening a link. Arguments and required states are obtained first, so a failure there ends the
 * call before any setting changes. Changes are made in a callback passed to update_settings, and
 * the settings that call yields become the answer.
 */
#include "core/core_commands.hpp"

#include <algorithm>

#include "core/app_state.hpp"
#include "core/is_folder.hpp"
#include "core/settings_listeners.hpp"
#include "core/text_cleanup.hpp"
#include "core/try.hpp"
#include "platform/process_launch.hpp"

namespace brindle {
namespace {

constexpr std::size_t kCodebasesPerProject = 8;

Answer settings_answer(const Settings& settings) {
  return Answer::parse(settings_to_json(settings));
}

// Drops every trailing separator, so "/src/app//" and "/src/app" are stored as one folder. A lone
// "/" ends up empty, which is_folder refuses.
std::string clean_folder(std::string_view path) {
  std::string folder = trim(path);
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

// tkh_launch starts what the path names: a new path must name a program this user may start,
// while the stored one stays even when its program is briefly missing. A blank one clears it.
std::expected<void, std::string> check_startable_tkh_path(
    const std::optional<std::string>& wanted, const std::optional<std::string>& stored) {
  if (!wanted) return {};
  std::string path = trim(*wanted);
  // An absent stored path equals no text, so a first path has to pass the executable check unless
  // it is blank.
  if (path.empty() || path == stored || is_executable_file(path)) return {};
  return std::unexpected(path + " is not a program on this computer");
}

CommandResult settings_get(const CommandContext& call) {
  BRINDLE_TRY(state, call.managed<AppState>());
  return settings_answer((*state)->settings_snapshot());
}

CommandResult settings_set(const CommandContext& call) {
  BRINDLE_TRY(given, call.args().required("settings", settings_from_value));
  BRINDLE_TRY(state, call.managed<AppState>());
  BRINDLE_TRY(desk, call.managed<DeskWake>());
  // Organisations are added and forgotten only by their own commands.
  BRINDLE_TRY(stored, (*state)->update_settings([&](Settings& settings) {
    // Checked against the stored path before anything is assigned, since the assignment below
    // overwrites that path and moves from `given`.
    auto startable = check_startable_tkh_path(given->tkh_path, settings.tkh_path);
    if (!startable) return startable;
    // Set aside before the whole object is replaced; otherwise the page's own list of
    // organisations would take its place.
    auto known_orgs = std::move(settings.known_orgs);
    settings = std::move(*given);
    settings.known_orgs = std::move(known_orgs);
    return startable;
  }));
  // The listener is optional: without it the command still succeeds, whereas a missing AppState or
  // DeskWake has already failed the call above. It gets the path from the stored settings, not
  // from the page's argument.
  if (auto hook = call.managed<TkhPathListener>()) (*hook)->set_tkh_path(stored->tkh_path);
  (*desk)->wake();
  return settings_answer(*stored);
}

CommandResult codebase_choose(const CommandContext& call) {
  BRINDLE_TRY(project, call.args().required("project", read_u64));
  BRINDLE_TRY(path, call.args().required("path", read_string));
  std::string folder = clean_folder(*path);
  if (!is_folder(folder))
    return std::unexpected(Answer(folder + " is not a folder on this computer"));
  BRINDLE_TRY(state, call.managed<AppState>());
  BRINDLE_TRY(stored, (*state)->update_settings([&](Settings& settings) {
    // The organisation comes from the settings being updated; the page names only the project and
    // the path.
    add_codebase(settings, settings.org, *project, folder);
  }));
  return settings_answer(*stored);
}

CommandResult open_link_command(const CommandContext& call) {
  BRINDLE_TRY(url, call.args().required("url", read_string));
  BRINDLE_TRY(opened, open_link(*url, call.services().open_url));
  return Answer(nullptr);
}

}  // namespace

void add_codebase(Settings& settings, const std::string& org, std::uint64_t project,
                  const std::string& folder) {
  auto& folders = settings.codebases[org + "/" + std::to_string(project)];
  // Erasing comes before inserting, or the new entry would be removed with its duplicates.
  // Choosing the fifth of 8 folders again leaves 7, then 8, and nothing is cut; a new ninth folder
  // pushes out the last one.
  std::erase_if(folders,
                [&](const std::string& known) { return equal_ignoring_case(known, folder); });
  folders.insert(folders.begin(), folder);
  if (folders.size() > kCodebasesPerProject) folders.resize(kCodebasesPerProject);
}

void register_core_commands(CommandRegistry& commands) {
  commands.add("settings_get", settings_get);
  commands.add("settings_set", settings_set);
  commands.add("codebase_choose", codebase_choose);
  commands.add("open_link", open_link_command);
}

}  // namespace brindle
