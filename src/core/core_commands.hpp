#pragma once
// The commands of the application core: settings, codebases and links.

#include "core/dispatcher.hpp"

namespace brindle {

CommandResult settings_get(const CommandContext& call);
CommandResult settings_set(const CommandContext& call);
CommandResult codebase_choose(const CommandContext& call);
CommandResult open_link_command(const CommandContext& call);

// Puts `folder` first in the list of the organisation's project, without a duplicate that
// differs only in ASCII case, keeping the 8 most recent.
void add_codebase(Settings& settings, const std::string& org, std::uint64_t project, const std::string& folder);

}  // namespace brindle
