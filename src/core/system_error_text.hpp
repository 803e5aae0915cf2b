#pragma once

#include <string>
#include <system_error>

namespace brindle {

// The system's description of a failure and its number: "Permission denied (os error 13)"; a
// refusal of our own (`not_a_regular_file`) without a number.
std::string system_error_text(std::error_code error);

}  // namespace brindle
