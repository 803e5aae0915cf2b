// libFuzzer target for the reading of a git config's remotes and their comparison form. Input:
// the config's text.
#include "fuzz_checks.hpp"
#include "tkh/git_remote.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = brindle::fuzz::text_of(data, size);
  if (auto url = brindle::remote_url_of_config(text)) {
    require(!url->empty() && text.find(*url) != std::string_view::npos);
  }
  // The comparison form has forward slashes only and no capital ASCII letter.
  std::string normalized = brindle::normalize_remote(text);
  require(
      std::ranges::none_of(normalized, [](char c) { return c == '\\' || (c >= 'A' && c <= 'Z'); }));
  return 0;
}
