/*
 * Builds the registry the dispatcher is made with by passing one CommandRegistry through each
 * area's register function in turn; a new area's commands join it only once its function is called
 * here.
 */
#include "app/commands.hpp"

#include "account/account_commands.hpp"
#include "auth/auth_commands.hpp"
#include "brindle/brindle_commands.hpp"
#include "core/core_commands.hpp"
#include "tkh/tkh_commands.hpp"
#include "work/work_commands.hpp"
#include "yeslane/yeslane_commands.hpp"

namespace brindle {

CommandRegistry application_commands() {
  CommandRegistry commands;
  register_core_commands(commands);
  register_auth_commands(commands);
  register_account_commands(commands);
  register_brindle_commands(commands);
  register_yeslane_commands(commands);
  register_tkh_commands(commands);
  register_work_commands(commands);
  return commands;
}

}  // namespace brindle
