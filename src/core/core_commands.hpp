#pragma once
// The commands of the application core: settings, codebases and links.

#include "core/command_registry.hpp"
#include "core/settings.hpp"

namespace brindle {

// settings_get, settings_set, codebase_choose and open_link.
void register_core_commands(CommandRegistry& commands);

// Puts `folder` first in the list of the organisation's project, without a duplicate that
// differs only in ASCII case, keeping the 8 most recent.
void add_codebase(Settings& settings, const std::string& org, std::uint64_t project,
                  const std::string& folder);

}  // namespace brindle
