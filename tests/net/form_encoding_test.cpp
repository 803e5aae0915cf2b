/*
 * Checks the exact text form_encode makes of name and value pairs, escapes included.
 */
#include "net/form_encoding.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using brindle::form_encode;
using brindle::FormPair;

TEST(FormEncoding, PairsInTheirOrderWithSpacesAsPlus) {
  std::vector<FormPair> pairs = {{"q", "a b"}, {"page", "2"}};
  EXPECT_EQ(form_encode(pairs), "q=a+b&page=2");
  EXPECT_EQ(form_encode({}), "");
}

TEST(FormEncoding, KeepsOnlyLettersDigitsAndStarDashDotUnderscore) {
  // The é is two UTF-8 bytes, hence %C3%A9, and an empty pair still gives its "=".
  std::vector<FormPair> pairs = {{"a&b=c", "x+y/z?~*-._\u00e9"}, {"", ""}};
  EXPECT_EQ(form_encode(pairs), "a%26b%3Dc=x%2By%2Fz%3F%7E*-._%C3%A9&=");
}

}  // namespace
