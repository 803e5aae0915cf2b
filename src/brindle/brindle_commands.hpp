#pragma once
// The page's commands to the backlog service and its web application, and the store of the
// runs that take a ticket's work through them.

#include "core/command_registry.hpp"

namespace brindle {

// api_get, api_write, api_delete, git_get, git_post, ai_get, ai_start, deploy_get, deploy_post,
// and Finish the work's finish_runs_get and finish_runs_set.
void register_brindle_commands(CommandRegistry& commands);

}  // namespace brindle
