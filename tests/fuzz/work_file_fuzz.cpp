// libFuzzer target for the reading of work.json. Input: the file's bytes.
#include "fuzz_checks.hpp"
#include "work/work_state.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto& session : brindle::sessions_from_text(brindle::fuzz::text_of(data, size))) {
    require(session.is_object());
    brindle::fuzz::require_sound(session);
  }
  return 0;
}
