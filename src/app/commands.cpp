#include "app/commands.hpp"

#include "account/account_commands.hpp"
#include "auth/auth_commands.hpp"
#include "brindle/brindle_commands.hpp"
#include "core/core_commands.hpp"
#include "tkh/tkh_commands.hpp"
#include "work/work_commands.hpp"
#include "yeslane/yeslane_commands.hpp"

namespace brindle {
namespace {

// Commands of areas this build does not have yet.
constexpr std::string_view kInlineNotBuilt[] = {"folder_remote"};
constexpr std::string_view kTaskNotBuilt[] = {
    "tkh_connect", "tkh_launch",          "tkh_request",
    "tkh_focus",   "tkh_recent_projects", "folder_checkouts",
};

CommandResult not_built(const CommandContext& call) {
  return std::unexpected(Answer(call.name() + " is not available in this build yet"));
}

Task<CommandResult> not_built_task(CommandContext call) { co_return not_built(call); }

}  // namespace

CommandRegistry application_commands() {
  CommandRegistry commands;
  register_core_commands(commands);
  register_auth_commands(commands);
  register_account_commands(commands);
  register_brindle_commands(commands);
  register_yeslane_commands(commands);
  register_tkh_commands(commands);
  register_work_commands(commands);
  for (std::string_view name : kInlineNotBuilt) commands.add(name, not_built);
  for (std::string_view name : kTaskNotBuilt) commands.add(name, not_built_task);
  return commands;
}

}  // namespace brindle
