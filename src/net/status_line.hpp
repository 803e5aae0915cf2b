#pragma once

#include <string>
#include <string_view>

namespace brindle {

// The standard reason phrase of an HTTP status; empty for a number without one.
std::string_view reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for a number without a reason phrase.
std::string status_line(long status);

}  // namespace brindle
