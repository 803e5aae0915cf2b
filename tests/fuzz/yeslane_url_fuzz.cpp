// libFuzzer target for the approvals server address rule and the address requests go to.
// Input: the yeslane_url setting.
#include <boost/url/parse.hpp>

#include "fuzz_checks.hpp"
#include "yeslane/yeslane_client.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view address = brindle::fuzz::text_of(data, size);
  auto checked = brindle::check_yeslane_url(address);
  if (!checked) {
    require(!checked.error().empty());
    return 0;
  }
  // An accepted address is what was given, and stays accepted.
  require(address.find(*checked) != std::string_view::npos);
  require(brindle::check_yeslane_url(*checked) == checked);
  // Requests go to a plain ASCII URL of the same shape.
  auto sent = brindle::yeslane_request_address(*checked);
  require(sent.has_value());
  require(std::ranges::all_of(*sent, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  auto url = boost::urls::parse_uri(*sent);
  require(url && url->has_authority() && !url->encoded_host().empty() && !url->has_query() &&
          !url->has_fragment());
  return 0;
}
