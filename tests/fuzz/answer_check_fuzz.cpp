// libFuzzer target for the checks that let a service's answer reach the page as its own text:
// on every input the check must say what the bounded reader says, message and all, the quick
// pass must never take a text the reader refuses, and a 2xx JSON answer handed on as text must
// read as the value the native side would have read, and reach the page wrapped as it is.
#include <string>

#include "brindle/api_client.hpp"
#include "core/bounded_json.hpp"
#include "core/reply_envelope.hpp"
#include "core/text_cleanup.hpp"
#include "fuzz_checks.hpp"

namespace {

using brindle::fuzz::require;
using ordered_json = nlohmann::ordered_json;

void require_same_verdict(std::string_view text) {
  auto read = brindle::parse_bounded_json<ordered_json>(text);
  auto checked = brindle::check_bounded_json(text);
  require(read.has_value() == checked.has_value());
  if (!read) require(read.error() == checked.error());
  // The quick pass may doubt a good text, never pass a bad one.
  if (brindle::is_plain_json(std::string(text)))
    require(read.has_value() && brindle::is_valid_utf8(text));
}

void require_same_answer(std::string_view body) {
  brindle::HttpResponse answer{
      .status = 200, .headers = {{"content-type", "application/json"}}, .body = std::string(body)};
  auto value = brindle::read_api_answer(answer);
  auto text = brindle::read_api_answer_text(answer);
  require(value.has_value() == text.has_value());
  if (!value) {
    require(value.error() == text.error());
    return;
  }
  // What the page reads from the text is the value, member order included.
  auto reread = ordered_json::parse(text->text(), nullptr, false);
  require(!reread.is_discarded() && reread.dump() == value->dump());
  // It reaches the page wrapped as it is, whether its string had room or was wrapped anew.
  const std::string expected = "{\"ok\":" + text->text() + "}";
  require(brindle::envelope_text(*std::move(text)) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = brindle::fuzz::text_of(data, size);
  require_same_verdict(text);
  require_same_answer(text);
  return 0;
}
