#pragma once
// The page's commands for the web application's deploy, AI and Git routes.

#include "core/command_registry.hpp"

namespace brindle {

Task<CommandResult> deploy_get(CommandContext call);   // {path}
Task<CommandResult> deploy_post(CommandContext call);  // {path, body}
Task<CommandResult> ai_get(CommandContext call);       // {path}
Task<CommandResult> ai_start(CommandContext call);     // {body}: POST /api/ai/jobs/
Task<CommandResult> git_get(CommandContext call);      // {path, query?}
Task<CommandResult> git_post(CommandContext call);     // {path, body}

}  // namespace brindle
