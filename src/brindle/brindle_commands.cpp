/*
 * Adds each command's name and handler to the registry it is given. Only api_get brings a second
 * handler, the main-loop one, which returns false to leave a call to the first.
 */
#include "brindle/brindle_commands.hpp"

#include "brindle/api_commands.hpp"
#include "brindle/finish_runs.hpp"
#include "brindle/web_app_commands.hpp"

namespace brindle {

void register_brindle_commands(CommandRegistry& commands) {
  // Page calls: each is one exchange with the service.
  commands.add("api_get", ExchangeBody{api_get, api_get_on_main_loop});
  commands.add("api_write", ExchangeBody{api_write});
  commands.add("api_delete", ExchangeBody{api_delete});
  commands.add("git_get", ExchangeBody{git_get});
  commands.add("git_post", ExchangeBody{git_post});
  commands.add("ai_get", ExchangeBody{ai_get});
  commands.add("ai_start", ExchangeBody{ai_start});
  commands.add("deploy_get", ExchangeBody{deploy_get});
  commands.add("deploy_post", ExchangeBody{deploy_post});
  // Added without ExchangeBody, unlike the commands above: these two serve the store of runs.
  commands.add("finish_runs_get", finish_runs_get);
  commands.add("finish_runs_set", finish_runs_set);
}

}  // namespace brindle
