#include "core/dispatcher.hpp"

#include <algorithm>

#include "auth/auth_commands.hpp"
#include "auth/org_choose.hpp"
#include "auth/sign_in.hpp"
#include "brindle/api_commands.hpp"
#include "brindle/web_app_commands.hpp"
#include "core/core_commands.hpp"

namespace brindle {
namespace {

// Bodies of subsystems this build does not have yet.
CommandResult not_built(const CommandContext& call) {
  return std::unexpected(Answer(call.name() + " is not available in this build yet"));
}

Task<CommandResult> not_built_task(CommandContext call) { co_return not_built(call); }

constexpr CommandEntry kCommands[] = {
    {"settings_get", settings_get},
    {"settings_set", settings_set},
    {"codebase_choose", codebase_choose},
    {"orgs_list", orgs_list},
    {"org_forget", org_forget},
    {"auth_status", auth_status},
    {"auth_sign_out", auth_sign_out},
    {"open_link", open_link_command},
    {"tkh_status", not_built},
    {"folder_remote", not_built},
    {"desk_status", not_built},
    {"desk_set_folders", not_built},
    {"work_list", not_built},
    {"work_save", not_built},
    {"work_remove", not_built},
    {"auth_sign_in", auth_sign_in},
    {"auth_use_key", auth_use_key},
    {"org_choose", org_choose},
    {"api_get", api_get},
    {"api_write", api_write},
    {"api_delete", api_delete},
    {"git_get", git_get},
    {"git_post", git_post},
    {"ai_get", ai_get},
    {"ai_start", ai_start},
    {"deploy_get", deploy_get},
    {"deploy_post", deploy_post},
    {"tkh_connect", not_built_task},
    {"tkh_launch", not_built_task},
    {"tkh_request", not_built_task},
    {"tkh_focus", not_built_task},
    {"tkh_recent_projects", not_built_task},
    {"folder_checkouts", not_built_task},
    {"desk_announce", not_built_task},
    {"idle_status", not_built_task},
    {"work_queue", not_built_task},
    {"work_flush", not_built_task},
    {"yeslane_status", not_built_task},
    {"yeslane_enrol", not_built_task},
    {"yeslane_revoke", not_built_task},
    {"yeslane_inbox", not_built_task},
    {"yeslane_feed", not_built_task},
    {"yeslane_request", not_built_task},
    {"yeslane_decide", not_built_task},
};

// A body that throws is a bug; the page still gets its one answer.
CommandResult failed_with(const std::exception& error) {
  return std::unexpected(Answer(std::string("the command failed: ") + error.what()));
}

Task<void> run_task(TaskBody body, CommandContext call, Reply reply) {
  CommandResult result;
  try {
    result = co_await body(std::move(call));
  } catch (const std::exception& error) {
    result = failed_with(error);
  }
  reply(std::move(result));
}

CommandResult run_inline(InlineBody body, const CommandContext& call) {
  try {
    return body(call);
  } catch (const std::exception& error) {
    return failed_with(error);
  }
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

Dispatcher::Dispatcher(AppServices services) : services_(std::move(services)) {}

void Dispatcher::dispatch(Invocation call) {
  auto entry = std::ranges::find(kCommands, call.command, &CommandEntry::name);
  if (entry == std::end(kCommands)) return call.reply(std::unexpected(Answer(command_not_found(call.command))));

  CommandContext context(std::move(call.command), std::move(call.args), managed_, services_);
  if (auto* inline_body = std::get_if<InlineBody>(&entry->body)) return call.reply(run_inline(*inline_body, context));
  services_.runtime.spawn(run_task(std::get<TaskBody>(entry->body), std::move(context), std::move(call.reply)));
}

}  // namespace brindle
