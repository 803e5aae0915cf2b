#include "core/system_error_text.hpp"

namespace brindle {

std::string system_error_text(std::error_code error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace brindle
