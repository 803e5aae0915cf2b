#pragma once

#include <string_view>

namespace brindle {

// An organisation slug: 1 to 63 bytes of a-z, 0-9 and '-', neither beginning nor ending with '-'.
bool is_valid_org_slug(std::string_view slug);

}  // namespace brindle
