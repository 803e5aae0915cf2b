/*
 * Builds the long-lived states from the data folder and the settings, starts the background loops
 * on the runtime, and files the states by type for the commands. The order matters: leftovers are
 * cleared and the legacy credential is moved before any state or loop exists, and the tokens need
 * both the settings state and the credentials. The desk and work loops share the services built
 * from these.
 */
#include "app/setup.hpp"

#include "brindle/finish_runs.hpp"
#include "core/app_context.hpp"
#include "core/atomic_file.hpp"
#include "core/settings_normalize.hpp"
#include "yeslane/device.hpp"

namespace fs = std::filesystem;

namespace brindle {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};

}  // namespace

std::expected<AppStates, std::string> setup_hook(const SetupInputs& inputs) {
  // An unresolved folder ends the hook before anything is created or spawned.
  if (!inputs.data_folder) return std::unexpected(inputs.data_folder.error());
  const fs::path& data = *inputs.data_folder;
  // Saves that a kill stopped between naming their temporary file and the rename left it behind.
  remove_stale_temporaries(data / "settings.json");
  remove_stale_temporaries(data / "work.json");
  remove_stale_temporaries(finish_runs_path(data));
  remove_stale_credential_temporaries(data);
  remove_stale_device_temporaries(data);

  Settings settings = normalize_settings(load_settings(data / "settings.json"));
  move_legacy_credential(data, settings.org);

  auto http = HttpClient::build({.user_agent = "BrindleDesktop/" + std::string(kVersion),
                                 .timeout = kRequestTimeout,
                                 .extra_root_pem = inputs.extra_root_pem});

  Runtime& runtime = inputs.runtime;
  AppStates states;
  states.hook = std::make_shared<HookState>(runtime.executor(), inputs.tkh_data_dir / "hook.json",
                                            settings.tkh_path, inputs.events);
  runtime.spawn(hook_loop(states.hook));
  // Takes the settings by move, so it must stay below the last use of settings.org and
  // settings.tkh_path.
  states.state = std::make_shared<AppState>(data, http, std::move(settings));
  states.credentials = std::make_shared<CredentialState>(data, inputs.secrets, runtime.executor());
  states.tokens = std::make_shared<CredentialTokens>(
      service_access(*states.state, *states.credentials, runtime.blocking_pool()));
  LoopServices loops{states.state, states.tokens, runtime.blocking_pool(), inputs.events};
  states.desk = std::make_shared<DeskState>(runtime.executor());
  runtime.spawn(desk_loop(states.desk, loops));
  states.work = std::make_shared<WorkState>(runtime.executor(), data / "work.json",
                                            load_work_file(data / "work.json"));
  // A journal that work.json cannot take in now stays, and is played again at the next start.
  states.work->fold_journal();
  // Spawned after the journal was folded, so the fold is over before the loop can touch the state.
  runtime.spawn(work_loop(states.work, loops));
  states.verified_requests = std::make_shared<VerifiedRequests>();
  return states;
}

// The pointers are shared, so a lookup of DeskWake and one of DeskState reach the same desk. The
// tokens are filed under TokenSource alone.
std::shared_ptr<const ManagedStates> managed_states(const AppStates& states) {
  auto managed = std::make_shared<ManagedStates>();
  managed->manage(states.hook);
  managed->manage<TkhPathListener>(states.hook);
  managed->manage(states.state);
  managed->manage(states.credentials);
  managed->manage<TokenSource>(states.tokens);
  managed->manage(states.desk);
  managed->manage<DeskWake>(states.desk);
  managed->manage(states.work);
  managed->manage(states.verified_requests);
  return managed;
}

}  // namespace brindle
