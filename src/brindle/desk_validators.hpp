#pragma once
// Field validators of the desk announcement: this computer offered to the organisation, with
// its autopilot and the folders it works in.

#include "brindle/field_rules.hpp"

namespace brindle {

Check check_desk_body(const json& body);

// Any JSON value given as a desk's folders; also the check of the folders the person sets.
Check check_desk_folders(const json& value);

}  // namespace brindle
