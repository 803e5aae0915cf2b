#pragma once

#include "core/settings.hpp"

namespace brindle {

// Brings any settings into the one shape the rest of the program relies on: texts trimmed,
// values bounded or replaced by fixed ones, maps rebuilt. Never fails; reads the machine name
// only when the desk label ends up empty.
Settings normalize_settings(Settings settings);

}  // namespace brindle
