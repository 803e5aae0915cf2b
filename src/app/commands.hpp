#pragma once
// The application's 46 commands, each area's registered in turn.

#include "core/command_registry.hpp"

namespace brindle {

CommandRegistry application_commands();

}  // namespace brindle
