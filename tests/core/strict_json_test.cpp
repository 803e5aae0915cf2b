/*
 * Checks how JSON values are described in messages, read into typed values and parsed strictly.
 * The parameterised suites parse a JSON text, hand it to one function and compare the outcome as a
 * string; the later tests call the readers directly, partly on values built in code. Messages are
 * compared word for word, so a change of wording in the library shows up here. The last group
 * covers parse_strict_json, whose result holds the parsed value together with a map from the place
 * of an object to the keys repeated in it.
 */
#include "core/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using brindle::json;

// The text is parsed before it is described, so a JSON string needs its own quotes inside the C++
// literal.
struct DescribeCase {
  std::string json_text;
  std::string described;
};

class DescribeJson : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeJson, TellsTheKindAndTheValue) {
  EXPECT_EQ(brindle::describe_json(json::parse(GetParam().json_text)), GetParam().described);
}

// The largest unsigned 64-bit number must come out whole, and 30.0 keeps its fraction so that it
// does not read like an integer. In the escaped case the JSON text holds a quote, a backslash and
// a line feed; parsing decodes them and the description must escape them again, while a non-ASCII
// letter stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeJson,
    ::testing::Values(DescribeCase{"null", "null"}, DescribeCase{"true", "boolean `true`"},
                      DescribeCase{"false", "boolean `false`"}, DescribeCase{"-1", "integer `-1`"},
                      DescribeCase{"18446744073709551615", "integer `18446744073709551615`"},
                      DescribeCase{"30.5", "floating point `30.5`"},
                      DescribeCase{"30.0", "floating point `30.0`"},
                      DescribeCase{"\"7\"", "string \"7\""},
                      DescribeCase{R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
                      DescribeCase{"\"\u00E9\"", "string \"\u00E9\""},
                      DescribeCase{"[1]", "sequence"}, DescribeCase{"{}", "map"}));

struct ReadCase {
  std::string json_text;
  std::string outcome;  // the value read, as JSON, or the message
};

// Folds a result into one string so that a single table can hold accepted and refused input: a
// value is wrapped in json and dumped, an error is returned as it stands.
std::string outcome(const auto& read) { return read ? json(*read).dump() : read.error(); }

class ReadU64 : public ::testing::TestWithParam<ReadCase> {};
TEST_P(ReadU64, AcceptsOnlyWholeNumbersInRange) {
  EXPECT_EQ(outcome(brindle::read_u64(json::parse(GetParam().json_text))), GetParam().outcome);
}
// An integer outside the range is an invalid value, while anything held as another kind is an
// invalid type. 1e2 is of the second sort although it is whole: the exponent makes the parser hold
// it as floating point, hence `100.0` in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadU64,
    ::testing::Values(ReadCase{"0", "0"}, ReadCase{"18446744073709551615", "18446744073709551615"},
                      ReadCase{"-1", "invalid value: integer `-1`, expected u64"},
                      ReadCase{"30.5", "invalid type: floating point `30.5`, expected u64"},
                      ReadCase{"1e2", "invalid type: floating point `100.0`, expected u64"},
                      ReadCase{"\"7\"", "invalid type: string \"7\", expected u64"},
                      ReadCase{"null", "invalid type: null, expected u64"},
                      ReadCase{"true", "invalid type: boolean `true`, expected u64"},
                      ReadCase{"[]", "invalid type: sequence, expected u64"},
                      ReadCase{"{}", "invalid type: map, expected u64"}));

class ReadU32 : public ::testing::TestWithParam<ReadCase> {};
TEST_P(ReadU32, RefusesIntegersBeyondThirtyTwoBits) {
  EXPECT_EQ(outcome(brindle::read_u32(json::parse(GetParam().json_text))), GetParam().outcome);
}
// 4294967295 is 2^32 - 1, the last number that fits. One more would become 0 if it were narrowed
// before the check, so the range has to be tested on the wide value, which the message also
// prints.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadU32,
    ::testing::Values(ReadCase{"4294967295", "4294967295"},
                      ReadCase{"4294967296", "invalid value: integer `4294967296`, expected u32"},
                      ReadCase{"-5", "invalid value: integer `-5`, expected u32"},
                      ReadCase{"\"15\"", "invalid type: string \"15\", expected u32"}));

class ReadI64 : public ::testing::TestWithParam<ReadCase> {};
TEST_P(ReadI64, TakesNegativeNumbersButNotBeyondSixtyFourBits) {
  EXPECT_EQ(outcome(brindle::read_i64(json::parse(GetParam().json_text))), GetParam().outcome);
}
// The first two cases are the exact ends of the signed range. 9223372036854775808 is 2^63, which
// the parser holds as unsigned; a plain cast would make it negative.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadI64,
    ::testing::Values(ReadCase{"-9223372036854775808", "-9223372036854775808"},
                      ReadCase{"9223372036854775807", "9223372036854775807"},
                      ReadCase{"9223372036854775808",
                               "invalid value: integer `9223372036854775808`, expected i64"},
                      ReadCase{"4.0", "invalid type: floating point `4.0`, expected i64"}));

TEST(ReadIntegers, TakeValuesBuiltInCodeAsWellAsParsedOnes) {
  // A non-negative number built in code is held as a signed integer.
  EXPECT_EQ(brindle::read_u64(json(int64_t{7})).value(), 7u);
  // This is 2^32 in signed storage, so the range check must not depend on the number being held as
  // unsigned.
  EXPECT_EQ(brindle::read_u32(json(int64_t{4294967296})).error(),
            "invalid value: integer `4294967296`, expected u32");
  // The reverse also holds: unsigned storage does not stop the signed reader.
  EXPECT_EQ(brindle::read_i64(json(uint64_t{5})).value(), 5);
}

TEST(ReadScalars, NameWhatTheyExpect) {
  EXPECT_EQ(brindle::read_bool(json(1)).error(), "invalid type: integer `1`, expected a boolean");
  // The result is a success that holds false, so the test compares value() and not the truth of
  // the result itself.
  EXPECT_EQ(brindle::read_bool(json(false)).value(), false);
  EXPECT_EQ(brindle::read_string(json(nullptr)).error(), "invalid type: null, expected a string");
  EXPECT_EQ(brindle::read_string(json("x")).value(), "x");
}

// Success with nothing inside is distinct from failure: null gives an empty optional, while a
// value that does not fit gives the message of the inner reader, unchanged.
TEST(ReadOptional, NullIsAbsentAndOtherValuesMustFit) {
  auto read = [](const char* text) {
    return brindle::read_optional(json::parse(text), brindle::read_string);
  };
  EXPECT_EQ(read("null").value(), std::nullopt);
  EXPECT_EQ(read("\"p\"").value(), "p");
  EXPECT_EQ(read("3").error(), "invalid type: integer `3`, expected a string");
}

TEST(ReadList, NeedsASequenceOfFittingElements) {
  auto read = [](const char* text) {
    return brindle::read_list(json::parse(text), brindle::read_string);
  };
  EXPECT_EQ(read(R"(["b","a"])").value(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(read(R"("a")").error(), "invalid type: string \"a\", expected a sequence");
  // One bad element fails the whole list, with the element's own message and no index. The case
  // before it shows that a lone string is not taken as a list of one.
  EXPECT_EQ(read(R"(["a",null])").error(), "invalid type: null, expected a string");
}

TEST(ReadMap, NeedsAMapOfFittingValues) {
  auto read = [](const char* text) {
    return brindle::read_map(json::parse(text), brindle::read_string);
  };
  // std::map sorts its keys, so b standing before a in the text makes no difference.
  EXPECT_EQ(read(R"({"b":"2","a":"1"})").value(),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(read("[]").error(), "invalid type: sequence, expected a map");
  EXPECT_EQ(read(R"({"a":1})").error(), "invalid type: integer `1`, expected a string");
}

TEST(FieldMessages, NameTheField) {
  EXPECT_EQ(brindle::missing_field("taskId"), "missing field `taskId`");
  EXPECT_EQ(brindle::duplicate_field("org"), "duplicate field `org`");
  // The number stands without backquotes, and the second argument is appended as given.
  EXPECT_EQ(brindle::invalid_length(22, "fewer elements in array"),
            "invalid length 22, expected fewer elements in array");
}

TEST(ParseStrictJson, ReadsOneValueWithWhiteSpaceAround) {
  auto parsed = brindle::parse_strict_json(" \t\r\n{\"a\": [1, 2]} \n");
  // Stops the test here on failure, because the lines below dereference the result.
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->value, json::parse(R"({"a":[1,2]})"));
  EXPECT_TRUE(parsed->repeated_keys.empty());
}

TEST(ParseStrictJson, RefusesWhatIsNotExactlyOneValue) {
  // In order: empty, blank, a byte-order mark, trailing text, a second value, a NUL after the
  // object, a cut-short UTF-8 sequence, a lone surrogate escape, a comment, a trailing comma and a
  // surrogate encoded as bytes. The NUL case passes its length of 4; without it the string would
  // end at the NUL and be a plain {}.
  for (std::string text :
       {std::string(""), std::string("   "), std::string("\xEF\xBB\xBF{}"), std::string("{} x"),
        std::string("{}{}"), std::string("{}\0x", 4), std::string("{\"a\":\"\xC3\"}"),
        std::string("{\"a\":\"\\ud800\"}"), std::string("{/* c */}"), std::string("{\"a\":1,}"),
        std::string("\"\xED\xA0\x80\"")}) {
    EXPECT_FALSE(brindle::parse_strict_json(text)) << text;
  }
}

TEST(ParseStrictJson, ListsEveryObjectInWhichAKeyStoodTwice) {
  auto parsed = brindle::parse_strict_json(R"({
    "org": "a", "list": [{"x": 1}, 2, {"y": 1, "y": 2}],
    "ticket_work": {"agent": "a", "model": "m", "agent": "b"},
    "known_orgs": {"k": "1", "k": "2"},
    "a/b": {"z": 1, "z": 1},
    "org": "b"
  })");
  ASSERT_TRUE(parsed) << parsed.error();
  using Repeated = std::map<std::string, std::vector<std::string>>;
  // Places are written as JSON Pointers: the empty string is the top object, array positions count
  // from 0, and a slash inside a key becomes ~1. The key z is listed although both its values are
  // equal.
  EXPECT_EQ(parsed->repeated_keys, (Repeated{{"", {"org"}},
                                             {"/list/2", {"y"}},
                                             {"/ticket_work", {"agent"}},
                                             {"/known_orgs", {"k"}},
                                             {"/a~1b", {"z"}}}));
  // The last value of a repeated key is the one kept.
  EXPECT_EQ(parsed->value["known_orgs"]["k"], "2");
  EXPECT_EQ(parsed->value["org"], "b");
}

TEST(ParseStrictJson, FindsRepeatedKeysInsideAnArrayAtTheTop) {
  auto parsed = brindle::parse_strict_json(R"(["a", [], {}, {"m": 1, "m": 2}])");
  ASSERT_TRUE(parsed) << parsed.error();
  // The string, the empty array and the empty object each take a position, so the object with the
  // repeated key is at 3.
  EXPECT_EQ(parsed->repeated_keys,
            (std::map<std::string, std::vector<std::string>>{{"/3", {"m"}}}));
}

TEST(ParseStrictJson, ListsEachKeyThatStoodTwiceInOneObjectOnceInTheOrderItDid) {
  auto parsed = brindle::parse_strict_json(R"({"b": 1, "a": 1, "b": 2, "a": 2, "b": 3})");
  ASSERT_TRUE(parsed) << parsed.error();
  // b stands three times but is listed once. It comes before a because its second appearance comes
  // first; the list is not sorted.
  EXPECT_EQ(parsed->repeated_keys,
            (std::map<std::string, std::vector<std::string>>{{"", {"b", "a"}}}));
}

}  // namespace
