/*
 * Builds the application's long-lived state from what the shell hands over. A failed data folder
 * or HTTP client ends the set-up with its message, while a credential that cannot be moved is only
 * reported. Settings are normalized first because the move needs their organisation, and they are
 * moved into the application state only after the hook state has taken its path from them.
 */
#include "core/setup.hpp"

#include <cstdio>
#include <system_error>

#include "core/app_context.hpp"
#include "core/org_slug.hpp"
#include "core/read_whole_file.hpp"
#include "core/settings_normalize.hpp"
#include "core/system_error_text.hpp"

namespace fs = std::filesystem;

namespace brindle {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};

void auth_line(const std::string& text) { std::fprintf(stderr, "[auth] %s\n", text.c_str()); }

// When the file gives no text the list is empty, so set-up goes on without saved sessions.
std::vector<nlohmann::json> load_sessions(const fs::path& path) {
  auto text = read_whole_file(path);
  return text ? sessions_from_text(*text) : std::vector<nlohmann::json>{};
}

}  // namespace

void move_legacy_credential(const fs::path& store_folder, const std::string& org) {
  std::error_code error;
  fs::path legacy = store_folder / "credential.bin";
  // Once the file has been moved, later starts stop here. The slug is checked before it becomes
  // part of a file name.
  if (!fs::is_regular_file(legacy, error) || !is_valid_org_slug(org)) return;
  fs::path folder = store_folder / "credentials";
  fs::path target = folder / (org + ".bin");
  // symlink_status does not follow links, so even a dangling link counts as taken; on POSIX the
  // rename below would replace it.
  if (fs::exists(fs::symlink_status(target, error))) return;
  if (fs::create_directories(folder, error); error) {
    return auth_line("cannot create " + folder.string() + ": " + system_error_text(error));
  }
  if (fs::rename(legacy, target, error); error) {
    auth_line("cannot move the credential to " + target.string() + ": " + system_error_text(error));
  }
}

std::expected<std::shared_ptr<ManagedState>, std::string> setup_hook(const SetupInputs& inputs) {
  if (!inputs.data_folder) return std::unexpected(inputs.data_folder.error());
  const fs::path& data = *inputs.data_folder;

  Settings settings = normalize_settings(load_settings(data / "settings.json"));
  move_legacy_credential(data, settings.org);

  auto http = HttpClient::build({.user_agent = "BrindleDesktop/" + std::string(kVersion),
                                 .timeout = kRequestTimeout,
                                 .extra_root_pem = inputs.extra_root_pem});
  // The last error return comes before the first spawn, so it leaves no loop running.
  if (!http) return std::unexpected(http.error());

  Runtime& runtime = inputs.runtime;
  auto state = std::make_shared<ManagedState>();
  state->hook = std::make_shared<HookState>(runtime.executor(), inputs.tkh_data_dir / "hook.json", settings.tkh_path,
                                            inputs.events);
  runtime.spawn(hook_loop(state->hook));
  state->state = std::make_shared<AppState>(data, *http, inputs.secrets, std::move(settings), runtime.executor());
  state->desk = std::make_shared<DeskState>(runtime.executor());
  runtime.spawn(desk_loop(state->desk));
  state->work = std::make_shared<WorkState>(runtime.executor(), data / "work.json", load_sessions(data / "work.json"));
  runtime.spawn(work_loop(state->work));
  return state;
}

}  // namespace brindle
