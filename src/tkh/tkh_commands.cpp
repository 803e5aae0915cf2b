#include "tkh/tkh_commands.hpp"

#include "core/text_cleanup.hpp"
#include "core/try.hpp"
#include "platform/folders.hpp"
#include "tkh/git_checkouts.hpp"
#include "tkh/git_remote.hpp"
#include "tkh/hook_connect.hpp"
#include "tkh/hook_request.hpp"
#include "tkh/hook_state.hpp"
#include "tkh/recent_projects.hpp"
#include "tkh/tkh_launch.hpp"

namespace brindle {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFocusTimeout{10'000};

CommandResult failed_with(const HookError& error) {
  return std::unexpected(hook_error_value(error));
}

// One call of TKH's over the live connection.
Task<CommandResult> call_tkh(const HookState& hook, std::string method, nlohmann::json params,
                             milliseconds timeout) {
  auto connection = hook.connection();
  if (!connection) co_return failed_with(not_connected());
  auto result = co_await hook_request(std::move(connection), std::move(method), std::move(params),
                                      timeout, hook.timings());
  if (!result) co_return failed_with(result.error());
  co_return std::move(*result);
}

CommandResult tkh_status(const CommandContext& call) {
  BRINDLE_TRY(hook, call.managed<HookState>());
  return hook_status_to_json((*hook)->snapshot());
}

Task<CommandResult> tkh_connect(CommandContext call) {
  BRINDLE_CO_TRY(hook, call.managed<HookState>());
  (*hook)->forget_refusal();
  // The loop is woken after the attempt, not before: it judges this attempt instead of racing it
  // with a hello of its own, and leaves a wait for TKH's user or its back-off whatever came of it.
  auto connected = co_await hook_connect_and_wake(*hook);
  if (!connected) co_return failed_with(connected.error());
  co_return hook_status_to_json((*hook)->snapshot());
}

Task<CommandResult> tkh_launch_command(CommandContext call) {
  BRINDLE_CO_TRY(folder, call.args().required("folder", read_string));
  BRINDLE_CO_TRY(force, call.args().optional("force", read_bool));
  BRINDLE_CO_TRY(hook, call.managed<HookState>());
  auto launched = co_await tkh_launch(*hook, *std::move(folder), force->value_or(false));
  if (!launched) co_return failed_with(launched.error());
  co_return hook_status_to_json(*launched);
}

Task<CommandResult> tkh_request(CommandContext call) {
  BRINDLE_CO_TRY(method, call.args().required("method", read_string));
  BRINDLE_CO_TRY(params, call.args().optional("params", read_any));
  BRINDLE_CO_TRY(timeout_ms, call.args().optional("timeoutMs", read_u64));
  BRINDLE_CO_TRY(hook, call.managed<HookState>());
  co_return co_await call_tkh(**hook, *std::move(method),
                              params->value_or(nlohmann::json::object()),
                              tkh_request_timeout(*timeout_ms));
}

Task<CommandResult> tkh_focus(CommandContext call) {
  BRINDLE_CO_TRY(window, call.args().optional("w", read_string));
  BRINDLE_CO_TRY(conversation, call.args().optional("conv", read_string));
  BRINDLE_CO_TRY(hook, call.managed<HookState>());
  auto params = nlohmann::json::object();
  if (*window) params["w"] = **window;
  if (*conversation) params["conv"] = **conversation;
  co_return co_await call_tkh(**hook, "desk.focus", std::move(params), kFocusTimeout);
}

Task<CommandResult> tkh_recent_projects(CommandContext call) {
  // Named, not a temporary of the co_await: g++ 12 would destroy its capture twice.
  auto read_recent = [] { return read_projects_file(tkh_data_dir() / "projects.json"); };
  auto projects =
      co_await run_blocking(call.services().runtime.blocking_pool(), std::move(read_recent));
  co_return recent_projects_to_json(projects);
}

// git's files are read on the blocking pool: a slow disk or a strange file never holds the window.
Task<CommandResult> folder_remote(CommandContext call) {
  BRINDLE_CO_TRY(path, call.args().required("path", read_string));
  // Named, not a temporary of the co_await: g++ 12 would destroy its capture twice.
  auto read = [folder = *std::move(path)] { return read_git_remote(folder); };
  BRINDLE_CO_TRY(remote,
                 co_await run_blocking(call.services().runtime.blocking_pool(), std::move(read)));
  co_return git_remote_to_json(*remote);
}

Task<CommandResult> folder_checkouts(CommandContext call) {
  BRINDLE_CO_TRY(path, call.args().required("path", read_string));
  BRINDLE_CO_TRY(root, existing_folder(*path));
  // Named, not a temporary of the co_await: g++ 12 would destroy its capture twice.
  auto scan = [root = *std::move(root)] { return scan_checkouts(root); };
  auto found = co_await run_blocking(call.services().runtime.blocking_pool(), std::move(scan));
  auto list = Answer::array();
  for (const auto& checkout : found) list.push_back(valid_utf8(checkout.string()));
  co_return list;
}

}  // namespace

void register_tkh_commands(CommandRegistry& commands) {
  commands.add("tkh_status", tkh_status);
  commands.add("folder_remote", folder_remote);
  commands.add("tkh_connect", tkh_connect);
  commands.add("tkh_launch", tkh_launch_command);
  commands.add("tkh_request", tkh_request);
  commands.add("tkh_focus", tkh_focus);
  commands.add("tkh_recent_projects", tkh_recent_projects);
  commands.add("folder_checkouts", folder_checkouts);
}

}  // namespace brindle
