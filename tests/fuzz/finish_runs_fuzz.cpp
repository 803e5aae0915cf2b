// libFuzzer target for the reading of finish.json. Input: the file's bytes.
#include "brindle/finish_runs.hpp"
#include "fuzz_checks.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto runs = brindle::finish_runs_from_text(brindle::fuzz::text_of(data, size));
  if (!runs) return 0;
  // What is read is written so that it reads back the same.
  require(brindle::finish_runs_from_text(brindle::finish_runs_text(*runs)) == runs);
  for (const auto& [org, list] : *runs) {
    require(list.is_array());
    brindle::fuzz::require_sound(list);
  }
  return 0;
}
