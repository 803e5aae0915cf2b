// libFuzzer target for the reading of TKH's lines. Input: the bytes TKH sends on its socket.
#include "fuzz_checks.hpp"
#include "tkh/hook_frame.hpp"
#include "tkh/line_reader.hpp"

using brindle::fuzz::require;

namespace {

// Small enough that the fuzzer reaches it.
constexpr std::size_t kLimit = 4096;
// Short, so that the fuzzer writes it often; no fixed text of a frame's description holds it.
constexpr std::string_view kSecret = "zq";

bool hides_secret(std::string_view text) { return text.find(kSecret) == std::string_view::npos; }

template <class Json>
std::string dumped(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void check_line(std::string_view line) {
  require(line.size() <= kLimit);
  auto frame = brindle::parse_frame(line);
  if (!frame) {
    require(!frame.error().empty());
    return;
  }
  require(!brindle::describe_frame(*frame).empty());
  brindle::hide_secret(*frame, kSecret);
  require(hides_secret(brindle::describe_frame(*frame)));
  if (auto* event = std::get_if<brindle::EventFrame>(&*frame)) {
    brindle::fuzz::require_sound(event->payload);
    require(hides_secret(dumped(event->payload)));
  }
  if (auto* respond = std::get_if<brindle::RespondFrame>(&*frame); respond && respond->result) {
    brindle::fuzz::require_sound(*respond->result);
    require(hides_secret(dumped(*respond->result)));
  }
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
