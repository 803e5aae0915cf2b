#include "core/reply_envelope.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

TEST(EnvelopeText, WrapsTheAnswerOrTheErrorAndSplicesACheckedTextAsItCame) {
  struct {
    const char* name;
    CommandResult result;
    std::string text;
  } cases[] = {
      {"a value, members in order", Answer{{"z", 1}, {"a", "\u00e9"}}, R"({"ok":{"z":1,"a":"é"}})"},
      {"an error", std::unexpected(Answer("not signed in")), R"({"err":"not signed in"})"},
      {"a checked text", JsonText(" {\"b\": 1e2, \"a\":\"\\u00e9\"}\n"),
       "{\"ok\": {\"b\": 1e2, \"a\":\"\\u00e9\"}\n}"},
  };
  for (auto& c : cases) EXPECT_EQ(envelope_text(std::move(c.result)), c.text) << c.name;
}

// A service's answer of megabytes reaches the page without a copy when its string has the room
// the HTTP client leaves past the body.
TEST(EnvelopeText, WrapsACheckedTextWithRoomWhereItLies) {
  std::string answer = R"({"results":[1,2,3]})";
  answer.reserve(answer.size() + 64);
  const char* where = answer.data();
  std::string text = envelope_text(JsonText(std::move(answer)));
  EXPECT_EQ(text, R"({"ok":{"results":[1,2,3]}})");
  EXPECT_EQ(text.data(), where);
}

}  // namespace
}  // namespace brindle
