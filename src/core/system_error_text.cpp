#include "core/system_error_text.hpp"

#include "core/read_whole_file.hpp"

namespace brindle {

std::string system_error_text(std::error_code error) {
  // A refusal of our own has no system number.
  if (error == not_a_regular_file()) return error.message();
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace brindle
