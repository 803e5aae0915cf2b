#include "brindle/brindle_commands.hpp"

#include "brindle/api_commands.hpp"
#include "brindle/finish_runs.hpp"
#include "brindle/web_app_commands.hpp"

namespace brindle {

void register_brindle_commands(CommandRegistry& commands) {
  commands.add("api_get", api_get);
  commands.add("api_write", api_write);
  commands.add("api_delete", api_delete);
  commands.add("git_get", git_get);
  commands.add("git_post", git_post);
  commands.add("ai_get", ai_get);
  commands.add("ai_start", ai_start);
  commands.add("deploy_get", deploy_get);
  commands.add("deploy_post", deploy_post);
  commands.add("finish_runs_get", finish_runs_get);
  commands.add("finish_runs_set", finish_runs_set);
}

}  // namespace brindle
