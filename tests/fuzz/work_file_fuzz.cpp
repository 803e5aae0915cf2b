// libFuzzer target for the reading of work.json and of the work commands' records. Input: the
// file's bytes, or a command's argument.
#include "core/strict_json.hpp"
#include "fuzz_checks.hpp"
#include "work/work_records.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = brindle::fuzz::text_of(data, size);
  if (auto sessions = brindle::work_file_from_text(text)) {
    // What was read is written and read back to the same sessions.
    auto again = brindle::work_file_from_text(brindle::work_file_text(*sessions));
    require(again && *again == *sessions);
    brindle::fuzz::require_sound(brindle::sessions_json(*sessions));
  }
  if (auto parsed = brindle::parse_strict_json(text)) {
    static_cast<void>(brindle::write_request_from_json(parsed->value));
    if (auto session = brindle::session_from_json(parsed->value))
      require(brindle::session_from_json(brindle::json(brindle::session_json(*session))) ==
              *session);
  }
  return 0;
}
