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

}  // namespace
}  // namespace brindle
