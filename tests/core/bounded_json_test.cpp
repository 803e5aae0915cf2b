/*
 * Holds three ways of judging a JSON text to one another: parse_bounded_json builds the value,
 * check_bounded_json gives only the verdict, and is_plain_json answers yes or no. The reader is
 * pinned first, with its limit of 128 levels and its error messages, and then serves as the
 * reference for the other two. Many inputs are therefore compared with the reader's answer and not
 * with a written one, so a change in the reader moves what the others must do.
 */
#include "core/bounded_json.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/nested_json.hpp"
#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

// A text, and whether its nesting stays within the limit; the name identifies the case in a
// failure.
struct DepthCase {
  const char* name;
  std::string text;
  bool readable;
};

// Depth is what is open at once, not the number of brackets. The object with two members of 127
// arrays passes, since it is 1 + 127 = 128 levels deep at either member. The mixed case is one too
// deep: the outer array, 127 arrays and the object inside them make 129.
std::vector<DepthCase> depth_cases() {
  return {
      {"128 arrays", nested_arrays(128), true},
      {"129 arrays", nested_arrays(129), false},
      {"128 objects", nested_objects(128), true},
      {"129 objects", nested_objects(129), false},
      {"128 levels beside a long member",
       R"({"first":)" + nested_arrays(127) + R"(,"second":)" + nested_arrays(127) + "}", true},
      {"129 levels in the last member", R"([1,{"x":[]},)" + nested_arrays(127, R"({"y":2})") + "]",
       false},
      {"100,000 arrays", nested_arrays(100'000), false},
      {"100,000 objects", nested_objects(100'000), false},
  };
}

// Runs for both the sorting and the order-keeping JSON type. The comparison with the original text
// holds for the sorting one because the keys in the cases are already in alphabetical order.
template <class Json>
void expect_bounded(const DepthCase& c) {
  auto value = parse_bounded_json<Json>(c.text);
  if (c.readable) {
    ASSERT_TRUE(value) << c.name << ": " << value.error();
    // What was read is whole: written out again it is the text.
    EXPECT_EQ(value->dump(), c.text) << c.name;
  } else {
    EXPECT_EQ(value, std::unexpected(std::string(kTooDeep))) << c.name;
  }
}

TEST(ParseBoundedJson, ReadsUpTo128LevelsAndRefusesDeeperTexts) {
  for (const auto& c : depth_cases()) {
    expect_bounded<nlohmann::json>(c);
    expect_bounded<ordered_json>(c);
  }
}

// A syntax error takes precedence over the depth limit, so the reader has to go on to the end of a
// text that is already too deep. The second text is cut to its 100,000 opening brackets, and the
// fault is reported at column 100001, one past the last.
TEST(ParseBoundedJson, ATextThatIsNotJsonIsTheParsersMessageEvenWhenDeep) {
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"[1,s3cret]",
       "parse error at line 1, column 4: syntax error while parsing value - invalid literal"},
      {nested_arrays(100'000).substr(0, 100'000),
       "parse error at line 1, column 100001: syntax error while parsing value - unexpected end of "
       "input; expected "
       "'[', '{', or a literal"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_bounded_json<nlohmann::json>(c.text), std::unexpected(c.message));
}

// The observer returns false to drop what it was shown. Refusing the key "c" removes that member
// but keeps the object around it, so "a" ends up as {}. The depth is 1 for keys of the outer
// object and 2 for those of the inner one.
TEST(ParseBoundedJson, TheObserverSeesTheEventsAndKeepsItsSay) {
  std::vector<std::string> keys;
  auto value = parse_bounded_json<ordered_json>(
      R"({"b":1,"a":{"c":2}})",
      [&](int depth, nlohmann::json::parse_event_t event, ordered_json& parsed) {
        if (event != nlohmann::json::parse_event_t::key) return true;
        keys.push_back(std::to_string(depth) + parsed.get<std::string>());
        return parsed != "c";
      });
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->dump(), R"({"b":1,"a":{}})");
  EXPECT_EQ(keys, (std::vector<std::string>{"1b", "1a", "2c"}));
}

// The checker's verdict is the reader's, message and all, on texts good and bad.
TEST(CheckBoundedJson, SaysOfEveryTextWhatTheReaderSays) {
  const std::string texts[] = {
      R"({"z":1,"a":[true,null,-0.5e3,"\u00e9\ud83d\ude00"]})",
      "\xEF\xBB\xBF[1]",
      " \t\r\n7 ",
      "",
      "\xEF\xBB[1]",
      "[1,s3cret]",
      "{} []",
      "[1e400]",
      R"(["\ud800"])",
      "[\"tab\there\"]",
      "[\"\xff\"]",
      R"({"a":1,})",
      nested_arrays(128),
      nested_arrays(129),
      nested_objects(129),
      // Too deep, and broken further on: the later fault is what both tell.
      nested_arrays(200) + ",x",
      nested_arrays(100'000).substr(0, 100'000),
  };
  for (const auto& text : texts) {
    auto read = parse_bounded_json<ordered_json>(text);
    auto checked = check_bounded_json(text);
    EXPECT_EQ(checked.has_value(), read.has_value()) << text.substr(0, 40);
    // An error may be read only when there is one: calling error() on an expected that holds a
    // value is undefined behaviour.
    if (!read && !checked) {
      EXPECT_EQ(checked.error(), read.error()) << text.substr(0, 40);
    }
    // Holds in one direction only: what the reader refuses must not be called plain, but a text
    // the reader accepts may still be called not plain.
    if (!read) {
      EXPECT_FALSE(is_plain_json(text)) << text.substr(0, 40);
    }
  }
}

TEST(IsPlainJson, TakesTheTextsServicesSendAndNothingElse) {
  const std::string plain[] = {
      R"({"z":1,"a":[true,false,null,-0.5e3,0,1.25E+2,"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"]})",
      "\xEF\xBB\xBF[1]",
      " \t\r\n7 ",
      "[\"caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F\"]",
      "[1e308]",
      nested_arrays(128),
      nested_objects(128),
  };
  for (const auto& text : plain) EXPECT_TRUE(is_plain_json(text)) << text.substr(0, 40);
  // The raw byte cases are faults of UTF-8 and not of JSON grammar: C0 AF is an overlong slash, ED
  // A0 80 encodes a surrogate, and F4 90 80 80 lies above U+10FFFF. The texts with a NUL are given
  // a length, because a string built from the literal alone would stop at the NUL and test
  // something else.
  const std::string not_plain[] = {
      "",
      "[1,]",
      "[01]",
      "[1.]",
      "[-]",
      "[1e]",
      "[1e400]",
      "{\"a\" 1}",
      "{1:2}",
      "[\"\\x\"]",
      "[\"\\ud800\"]",
      "[\"\\udc00\"]",
      "[\"\x01\"]",
      "[\"\xC0\xAF\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"\xF4\x90\x80\x80\"]",
      "[\"\xE9\"]",
      "[tru]",
      "{} []",
      "\xEF\xBB[1]",
      nested_arrays(129),
      nested_objects(129),
      // A NUL inside the text is a byte like any other, never its end.
      std::string("\0", 1),
      std::string("[1\0]", 4),
      std::string("[1]\0", 4),
      std::string("[\"a\0\"]", 6),
      std::string("[\"\\\0\"]", 6),
      std::string("[tr\0e]", 6),
      std::string("[1,\0 2]", 7),
      std::string("{\"a\"\0:1}", 8),
      std::string("[1.\0]", 5),
      std::string("[1e\0]", 5),
  };
  for (const auto& text : not_plain) EXPECT_FALSE(is_plain_json(text)) << text.substr(0, 40);
}

// Long strings are skipped many bytes at a time: whatever byte ends the run, wherever it falls in
// a block, the verdict is the reader's.
TEST(IsPlainJson, SeesEveryByteOfALongString) {
  // Covers what can interrupt a run of ordinary characters: a closing quote, a good and a bad
  // escape, control characters, DEL (which JSON allows unescaped), a whole two-byte letter, half
  // of one, and a byte that never occurs in UTF-8.
  const std::string bytes[] = {"\"",   "\\n",      "\\x",  "\x01", "\x1F",
                               "\x7F", "\xC3\xA9", "\xC3", "\xFF"};
  for (const auto& byte : bytes) {
    for (std::size_t at = 0; at < 40; ++at) {
      // The filler is always 40 characters in all, so only the position of the tested byte
      // changes, from right after the opening quote to just before the last filler character.
      std::string text = "[\"" + std::string(at, 'x') + byte + std::string(40 - at, 'y') + "\"]";
      bool readable = parse_bounded_json<ordered_json>(text).has_value() && is_valid_utf8(text);
      EXPECT_EQ(is_plain_json(text), readable) << text;
    }
  }
}

// A text cut short anywhere (in an escape, a surrogate pair, a multi-byte sequence, a number or a
// word) is judged as the reader judges it.
TEST(IsPlainJson, JudgesEveryCutOfATextAsTheReaderDoes) {
  const std::string text =
      "\xEF\xBB\xBF {\"k\":[true,false,null,-12.5e-3,0,\"caf\xC3\xA9 \xF0\x9F\x98\x80\","
      "\"\\\"\\\\\\u00e9\\ud83d\\ude00" +
      std::string(40, 'x') + "\"],\"o\":{}} ";
  // Starts with the empty text and includes the whole one. Only the last two lengths are complete
  // documents, with and without the trailing space; every shorter cut must be refused.
  for (std::size_t length = 0; length <= text.size(); ++length) {
    const std::string cut = text.substr(0, length);
    bool readable = parse_bounded_json<ordered_json>(cut).has_value() && is_valid_utf8(cut);
    EXPECT_EQ(is_plain_json(cut), readable) << length << ": " << cut;
  }
}

}  // namespace
}  // namespace brindle
