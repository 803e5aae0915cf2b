/*
 * Checks how answers from outside are made fit to show: clipped to a length, repaired where their
 * bytes are not UTF-8, and parsed as JSON with errors that do not quote the input. The three
 * functions are tested apart, on literal texts and the exact results they must give.
 */
#include "core/answer_text.hpp"

#include <gtest/gtest.h>

namespace {

using brindle::clip_text;

// Joins the piece to itself the given number of times; zero or less gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ClipText, TrimsThenKeepsAtMostThreeHundredCharacters) {
  EXPECT_EQ(clip_text("  \n short \t"), "short");
  EXPECT_EQ(clip_text(repeat("a", 300)), repeat("a", 300));
  // The ellipsis comes on top of the limit, so a clipped text is 301 characters long, not 300.
  EXPECT_EQ(clip_text(repeat("a", 301)), repeat("a", 300) + "\u2026");
  EXPECT_EQ(clip_text(repeat("x", 1000)), repeat("x", 300) + "\u2026");
  // Characters, not bytes: 301 two-byte letters are cut after the 300th letter.
  EXPECT_EQ(clip_text(repeat("\u00e9", 301)), repeat("\u00e9", 300) + "\u2026");
  // The input is 302 characters with its spaces. Clipping before trimming would cut it and add an
  // ellipsis; trimming first leaves exactly 300, which stay as they are.
  EXPECT_EQ(clip_text(" " + repeat("b", 300) + " "), repeat("b", 300));
}

TEST(AnswerText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // Each bad byte gets a replacement character of its own, so two in a row give two.
  EXPECT_EQ(brindle::answer_text("ok \xff\xfe \u00e9"), "ok \uFFFD\uFFFD \u00e9");
  // 0xC3 opens a two-byte sequence, and here the text ends before the second byte.
  EXPECT_EQ(brindle::answer_text("cut \xc3"), "cut \uFFFD");
}

TEST(ParseAnswerJson, KeepsTheAnswersMemberOrder) {
  // The keys are out of alphabetical order on purpose: nlohmann's default object type would sort
  // them and write "a" first.
  auto value = brindle::parse_answer_json(R"({"z":1,"a":[true,null]})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"z":1,"a":[true,null]})");
}

TEST(ParseAnswerJson, TheParsersMessageTellsWhereButNotWhatItRead) {
  // Columns count from 1 and name the place where reading failed. The first text has 23 characters
  // and its string never closes, so the fault is at column 24, just past the end.
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"access_token":"s3cret)",
       "parse error at line 1, column 24: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {"s3cret",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
      {"{} s3cret",
       "parse error at line 1, column 4: syntax error while parsing value - invalid literal"},
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected "
       "'[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    auto value = brindle::parse_answer_json(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error(), c.message);
    // Guards the rule itself, apart from the exact wording above: the parser's own exceptions
    // quote the last token read, which could put a credential into a message or a log.
    EXPECT_EQ(value.error().find("s3cret"), std::string::npos);
  }
}

}  // namespace
