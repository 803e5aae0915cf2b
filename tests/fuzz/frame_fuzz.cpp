// libFuzzer target for the reading of TKH's lines. Input: the bytes TKH sends on its socket.
#include "fuzz_checks.hpp"
#include "tkh/hook_frame.hpp"
#include "tkh/line_reader.hpp"

using brindle::fuzz::require;

namespace {

// Small enough that the fuzzer reaches it.
constexpr std::size_t kLimit = 4096;

void check_line(std::string_view line) {
  require(line.size() <= kLimit);
  auto frame = brindle::parse_frame(line);
  if (!frame) {
    require(!frame.error().empty());
    return;
  }
  require(!brindle::describe_frame(*frame).empty());
  if (auto* event = std::get_if<brindle::EventFrame>(&*frame))
    brindle::fuzz::require_sound(event->payload);
  if (auto* respond = std::get_if<brindle::RespondFrame>(&*frame); respond && respond->result)
    brindle::fuzz::require_sound(*respond->result);
}

void check(const brindle::SplitLine& line) {
  if (auto* text = std::get_if<std::string>(&line)) check_line(*text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = brindle::fuzz::text_of(data, size);
  brindle::LineSplitter lines(kLimit);
  // In two pieces, as a socket may deliver them.
  std::size_t half = size / 2;
  lines.feed(bytes.substr(0, half));
  while (auto line = lines.next()) check(*line);
  lines.feed(bytes.substr(half));
  while (auto line = lines.next()) check(*line);
  while (auto line = lines.finish()) check(*line);
  return 0;
}
