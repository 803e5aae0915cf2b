#include "brindle/unicode_text.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

TEST(UnicodeText, CountsCodePointsNotBytes) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("\xC3\xA9t\xC3\xA9"), 3u);  // été
  EXPECT_EQ(char_count("\xE2\x80\xA6"), 1u);        // …
  EXPECT_EQ(char_count("\xF0\x9F\x98\x80!"), 2u);   // 😀!
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct {
    std::string text, trimmed;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\fx\n", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},              // no-break space, ideographic space
      {"\xE2\x80\xA8x\xE2\x80\x89", "x"},          // line separator, thin space
      {"\xC2\x85x", "x"},                          // next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space is not white space
      {"\xC3\xA9 ", "\xC3\xA9"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_unicode_space(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
  }
}

TEST(UnicodeText, BrokenSequencesAreNeitherTrimmedNorFatal) {
  EXPECT_EQ(trim_unicode_space("\xA0 x \xC2"), "\xA0 x \xC2");
  EXPECT_EQ(trim_unicode_space(" \x80\x80\x80\x80\x80"), "\x80\x80\x80\x80\x80");
}

}  // namespace
}  // namespace brindle
