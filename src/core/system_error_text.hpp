#pragma once

#include <string>
#include <system_error>

namespace brindle {

// The system's description of a failure and its number: "Permission denied (os error 13)".
std::string system_error_text(std::error_code error);

}  // namespace brindle
