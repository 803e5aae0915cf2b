// libFuzzer target for the reading of the identity service's token answer. Input: the body.
#include "auth/tokens.hpp"
#include "fuzz_checks.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = brindle::fuzz::text_of(data, size);
  auto response = brindle::read_token_response(text);
  if (!response) {
    require(!response.error().empty());
    return 0;
  }
  // Read only from an object that holds the token as a string.
  auto value = brindle::parse_bounded_json<nlohmann::json>(text);
  require(value && value->is_object());
  require(value->value("access_token", nlohmann::json()) == response->access_token);
  return 0;
}
