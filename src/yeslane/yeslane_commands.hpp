#pragma once
// The approvals commands.

#include "core/command_registry.hpp"

namespace brindle {

// yeslane_status, yeslane_enrol, yeslane_revoke, yeslane_inbox, yeslane_feed, yeslane_request
// and yeslane_decide.
void register_yeslane_commands(CommandRegistry& commands);

}  // namespace brindle
