#pragma once
// The page's commands to the backlog service and its web application.

#include "core/command_registry.hpp"

namespace brindle {

// api_get, api_write, api_delete, git_get, git_post, ai_get, ai_start, deploy_get, deploy_post.
void register_brindle_commands(CommandRegistry& commands);

}  // namespace brindle
