// libFuzzer target for the canonical writing of JSON that the approvals content hash is taken
// over. Input: a JSON text as the service might send it.
#include "fuzz_checks.hpp"
#include "yeslane/canonical_json.hpp"

namespace {

using brindle::fuzz::require;
using nlohmann::json;

bool holds_float(const json& value) {
  if (value.is_number_float()) return true;
  if (!value.is_structured()) return false;
  for (const auto& element : value) {
    if (holds_float(element)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = brindle::parse_bounded_json<json>(brindle::fuzz::text_of(data, size));
  if (!value) return 0;
  auto written = brindle::canonical_json(*value);
  if (!written) {
    require(written.error() == "a float in a request; the protocol forbids them");
    require(holds_float(*value));
    return 0;
  }
  require(!holds_float(*value));
  // The canonical text reads back as the same value and is its own canonical form.
  auto again = brindle::parse_bounded_json<json>(*written);
  require(again && *again == *value);
  require(brindle::canonical_json(*again) == *written);
  return 0;
}
