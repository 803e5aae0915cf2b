/*
 * Checks the text helpers: trimming, ASCII case folding, counting and cutting by character, and
 * UTF-8 validation. Inputs are written as escapes so that the exact bytes are visible. Several are
 * malformed UTF-8, which the validator must refuse and trimming must leave in place.
 */
#include "core/text_cleanup.hpp"

#include <gtest/gtest.h>

namespace {

using brindle::trim;

struct TrimCase {
  std::string input;
  std::string expected;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trim,
    ::testing::Values(TrimCase{"", ""}, TrimCase{"   ", ""}, TrimCase{" a b ", "a b"},
                      TrimCase{"\t\n\v\f\r x \r\n", "x"},
                      TrimCase{"\u0085\u00A0\u1680x\u2000\u200A", "x"},
                      TrimCase{"\u2028\u2029\u202F\u205F\u3000x\u3000", "x"},
                      // Not white space: zero-width space, byte-order mark, NUL.
                      TrimCase{"\u200Bx\uFEFF", "\u200Bx\uFEFF"},
                      TrimCase{std::string("\0x", 2), std::string("\0x", 2)},
                      TrimCase{" \u00E9t\u00E9 ", "\u00E9t\u00E9"},
                      // A stray continuation byte at the end is not white space.
                      TrimCase{" x\x80", "x\x80"}, TrimCase{"\xA0x", "\xA0x"}));

// The two non-ASCII capitals stay as they are; lowering by Unicode rules would change them.
TEST(LowerAscii, TouchesOnlyAToZ) {
  EXPECT_EQ(brindle::lower_ascii("AcMe-Ltd_Z\u00C9\u0130"), "acme-ltd_z\u00C9\u0130");
}

TEST(EqualIgnoringCase, NeedsTheSameByteLength) {
  EXPECT_TRUE(brindle::equal_ignoring_case("C:\\SRC", "c:\\src"));
  // Both letters take two bytes, so it is not the length that separates them: case is ignored for
  // ASCII letters and not for these.
  EXPECT_FALSE(brindle::equal_ignoring_case("\u00C9", "\u00E9"));
  EXPECT_FALSE(brindle::equal_ignoring_case("ab", "abc"));
}

TEST(Characters, AreCountedAndCutAsScalarValues) {
  std::string two_byte_letters;
  for (int i = 0; i < 40; ++i) two_byte_letters += "\u00E9";
  // The 40 letters take 80 bytes, so a count of bytes would fail here. The emoji below takes four
  // bytes and counts as one.
  EXPECT_EQ(brindle::char_count(two_byte_letters), 40u);
  EXPECT_EQ(brindle::char_count("a\U0001F600b"), 3u);
  EXPECT_EQ(brindle::cut_to_chars(two_byte_letters, 3), "\u00E9\u00E9\u00E9");
  // The cut falls after the whole four-byte character, not inside it.
  EXPECT_EQ(brindle::cut_to_chars("a\U0001F600b", 2), "a\U0001F600");
  // A limit beyond the end returns the text unchanged.
  EXPECT_EQ(brindle::cut_to_chars("abc", 120), "abc");
  EXPECT_EQ(brindle::cut_to_chars("abc", 0), "");
}

TEST(Utf8, RejectsMalformedSequences) {
  EXPECT_TRUE(brindle::is_valid_utf8("plain \u00E9 \U0001F600"));
  EXPECT_FALSE(brindle::is_valid_utf8("\xC3"));              // cut short
  EXPECT_FALSE(brindle::is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(brindle::is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(brindle::is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(brindle::is_valid_utf8("\xFF"));
}

TEST(TextCleanup, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct {
    std::string text, trimmed;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\fx\n", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\xA8x\xE2\x80\x89", "x"},  // line separator, thin space
      {"\xC2\x85x", "x"},                  // next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"\xC3\xA9 ", "\xC3\xA9"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Names the input in a failure message, as the loop runs many cases through the same two
    // checks.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(brindle::trim(c.text), c.trimmed);
    // Ties the two functions together: a text is blank exactly when trimming leaves nothing, the
    // empty text included.
    EXPECT_EQ(brindle::is_blank(c.text), c.trimmed.empty());
  }
}

TEST(TextCleanup, BrokenSequencesAreNeitherTrimmedNorFatal) {
  // The stray bytes at the ends stop the trimming, so the spaces inside them stay too.
  EXPECT_EQ(brindle::trim("\xA0 x \xC2"), "\xA0 x \xC2");
  // A UTF-8 character has at most three continuation bytes. Five in a row make sure that a search
  // backwards for a lead byte comes to an end.
  EXPECT_EQ(brindle::trim(" \x80\x80\x80\x80\x80"), "\x80\x80\x80\x80\x80");
}

}  // namespace
