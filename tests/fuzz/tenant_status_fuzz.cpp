// libFuzzer target for the reading of the identity service's tenant status. Input: the body.
#include "auth/org_choose.hpp"
#include "fuzz_checks.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = brindle::fuzz::text_of(data, size);
  auto info = brindle::read_org_info(text);
  if (!info) {
    require(!info.error().empty());
    return 0;
  }
  auto value = brindle::parse_bounded_json<nlohmann::json>(text);
  require(value && value->is_object());
  require(value->at("subdomain") == info->subdomain && value->at("name") == info->name &&
          value->at("status") == info->status);
  return 0;
}
