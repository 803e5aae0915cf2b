// libFuzzer target for the reading of settings.json. Input: the file's bytes.
#include "core/settings.hpp"
#include "fuzz_checks.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto settings = brindle::settings_from_text(brindle::fuzz::text_of(data, size));
  if (!settings) {
    require(!settings.error().empty());
    return 0;
  }
  // What is read is written so that it reads back the same, in both forms.
  require(brindle::settings_from_text(brindle::settings_to_pretty_json(*settings)) == settings);
  require(brindle::settings_from_text(brindle::settings_to_json(*settings)) == settings);
  return 0;
}
