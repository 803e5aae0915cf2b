/*
 * Feeds small JSON values and bodies to the field checks and compares what comes back with the
 * expected answer. Predicates give yes or no, while the body checks give a refusal, which
 * `outcome` turns into text to compare word for word; an empty string means the body is accepted.
 * The rows sit mostly on limits, with the last accepted value next to the first refused one. Each
 * table loop names its row with SCOPED_TRACE, so that a failure shows which input caused it.
 */
#include "brindle/field_rules.hpp"

#include <gtest/gtest.h>

#include "check_cases.hpp"

namespace brindle {
namespace {

using testing::Case;
using testing::outcome;
using testing::quoted;

TEST(FieldRules, NumbersAreReadExactly) {
  struct {
    std::string text;
    // In this table the two differ just for 0, which is a whole number but no id. 1.0 and 1e0
    // equal one but parse as floats, so they are neither. 18446744073709551615 is 2^64 - 1, the
    // largest value an unsigned 64-bit integer holds.
    bool whole, id;
  } cases[] = {
      {"0", true, false},
      {"1", true, true},
      {"18446744073709551615", true, true},
      {"1.0", false, false},
      {"1e0", false, false},
      {"-1", false, false},
      {"\"1\"", false, false},
      {"null", false, false},
      {"true", false, false},
      {"18446744073709551616", false, false},  // beyond 64 bits: a float
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    EXPECT_EQ(whole_number(value).has_value(), c.whole);
    EXPECT_EQ(is_id(value), c.id);
  }
  // Values built in this program hold small integers as signed ones.
  EXPECT_TRUE(is_id(json(5)));
  // This is an integer by type, so it is the sign that rules it out.
  EXPECT_FALSE(is_id(json(-5)));
}

TEST(FieldRules, TicketRefs) {
  struct {
    std::string text;  // JSON, or "" for an absent value
    // A reference is an id or a key in quotes. The rows allow a prefix of 2 to 10 capital letters
    // and digits that starts with a letter, then one dash and a number without a leading zero.
    // "518" in quotes is neither form, and a number of 13 digits is too long.
    bool ref;
  } cases[] = {
      {"518", true},
      {"\"ZEX-518\"", true},
      {"\"AB-1\"", true},
      {"\"A1B2C3D4E5-9\"", true},
      {"\"ABCDEFGHIJK-9\"", false},  // prefix of 11
      {"\"zex-518\"", false},
      {"\"Z-518\"", false},
      {"\"ZEX-0518\"", false},
      {"\"ZEX-5-1\"", false},
      {"\"518\"", false},
      {"\"1EX-518\"", false},
      {"\"ZEX-\"", false},
      {"\"ZEX-1234567890123\"", false},
      {"0", false},
      {"1.0", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // An absent value is passed as a null pointer, which is not the same as a JSON null. The empty
    // text needs its own branch because json::parse throws on it.
    if (c.text.empty()) {
      EXPECT_FALSE(is_ticket_ref(nullptr));
    } else {
      auto value = json::parse(c.text);
      EXPECT_EQ(is_ticket_ref(&value), c.ref);
    }
  }
}

TEST(FieldRules, NamePredicates) {
  EXPECT_TRUE(is_id_digits("1"));
  // Twelve digits are the longest accepted; the next line has thirteen.
  EXPECT_TRUE(is_id_digits("100000000000"));
  EXPECT_FALSE(is_id_digits("1000000000000"));
  EXPECT_FALSE(is_id_digits("0"));
  EXPECT_FALSE(is_id_digits(""));
  EXPECT_TRUE(is_repo_name("Tool_1.js-x"));
  EXPECT_TRUE(is_repo_name(std::string(100, 'a')));
  EXPECT_FALSE(is_repo_name(std::string(101, 'a')));
  EXPECT_FALSE(is_repo_name(""));
  // A dot may stand inside a name, as in "Tool_1.js-x" above, but not at its start.
  EXPECT_FALSE(is_repo_name(".git"));
  EXPECT_FALSE(is_repo_name("a/b"));
  // One accented letter in UTF-8: letters outside ASCII are refused.
  EXPECT_FALSE(is_repo_name("\xC3\xA9"));
  EXPECT_TRUE(is_key_chars("AB12"));
  EXPECT_FALSE(is_key_chars("Ab"));
  EXPECT_FALSE(is_key_chars("A-B"));
}

TEST(FieldRules, TextFieldCountsCharactersAndTrimsOnlyForBlank) {
  // Both wrappers set a limit of 5 characters; they differ in the member they read and in whether
  // it is required, so one body can test both rules at once.
  auto required = [](const json& body) {
    return check_text_field(body, "name", 5, true, "a thing");
  };
  auto optional = [](const json& body) {
    return check_text_field(body, "note", 5, false, "a thing");
  };
  const std::string named = "a thing is named, in 1 to 5 characters";
  const std::string note = "a thing's note is text of at most 5 characters";
  struct {
    std::string body;
    // Length is counted in characters before trimming: the two-byte letters in the second row
    // pass, and "  ab  " is refused with 2 + 2 + 2 = 6. Trimming matters just for blankness, so
    // three spaces fail the required field and pass the optional one. Leaving the optional member
    // out is accepted, but a null is not.
    std::string required, optional;
  } cases[] = {
      {R"({"name":"abcde","note":"abcde"})", "", ""},
      {"{\"name\":" + quoted(5, "\xC3\xA9") + ",\"note\":" + quoted(5, "\xC3\xA9") + "}", "", ""},
      {R"({"name":"abcdef","note":"abcdef"})", named, note},
      {R"({"name":" ab  ","note":" ab  "})", "", ""},
      {R"({"name":"  ab  ","note":"  ab  "})", named, note},  // 6 characters untrimmed
      {R"({"name":"   ","note":"   "})", named, ""},
      {R"({"name":"","note":""})", named, ""},
      {R"({"name":null,"note":null})", named, note},
      {R"({"name":5,"note":5})", named, note},
      {R"({})", named, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto body = json::parse(c.body);
    EXPECT_EQ(outcome(required(body)), c.required);
    EXPECT_EQ(outcome(optional(body)), c.optional);
  }
}

TEST(FieldRules, AgentSettings) {
  // The second argument is the name that the refusals put after "a", as in the three messages
  // below.
  auto check = [](const json& body) { return check_agent_settings(body, "work record"); };
  const std::string reliance = "a work record's reliance is a stop from 0 to 5, or null";
  const std::string model = "a work record's model is one of haiku, sonnet, opus, fable, \"\"";
  const std::string effort = "a work record's effort is one of low, medium, high, \"\"";
  // Fields are checked in the order reliance, model, effort, and the first bad one gives the
  // message, so the row with three bad values reports reliance. Reliance may be null, but an unset
  // model is "" and a null one is refused. Words match by exact case, so "Opus" fails, and 2.0
  // fails because it is a float.
  for (const Case& c : std::vector<Case>{
           {R"({})", ""},
           {R"({"reliance":null,"model":"","effort":""})", ""},
           {R"({"reliance":0,"model":"haiku","effort":"low"})", ""},
           {R"({"reliance":5,"model":"fable","effort":"high"})", ""},
           {R"({"reliance":6})", reliance},
           {R"({"reliance":-1})", reliance},
           {R"({"reliance":2.0})", reliance},
           {R"({"reliance":"2"})", reliance},
           {R"({"model":"Opus"})", model},
           {R"({"model":null})", model},
           {R"({"effort":"max"})", effort},
           {R"({"reliance":9,"model":"x","effort":"y"})", reliance},
           {R"({"model":"x","effort":"y"})", model},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(check(json::parse(c.body))), c.refusal);
  }
}

TEST(FieldRules, BoardScope) {
  std::string ids200 = "[", ids201;
  // Builds [1,2,...,200] as text, with the closing bracket in place of the comma after the last
  // id.
  for (int i = 1; i <= 200; ++i) ids200 += std::to_string(i) + (i < 200 ? "," : "]");
  // Drops the closing bracket and adds one more id, which makes the shortest list that is too
  // long.
  ids201 = ids200.substr(0, ids200.size() - 1) + ",201]";
  // JSON objects here keep their keys sorted, so with `zeta` and `boards` both unknown the message
  // names `boards`, although `zeta` is written first. An id of 0 or one in quotes is refused with
  // the same message as a list that is too long.
  testing::expect_cases(
      check_board_scope,
      {
          {R"({})", ""},
          {R"({"programs":[],"projects":[1,2]})", ""},
          {"{\"programs\":" + ids200 + "}", ""},
          {"{\"projects\":" + ids201 + "}", "a board's projects are a list of at most 200 ids"},
          {R"([])", "a board's scope is an object of programs and projects"},
          {R"(null)", "a board's scope is an object of programs and projects"},
          {R"({"zeta":1,"boards":[]})", "a board's scope has programs and projects, not boards"},
          {R"({"programs":[0]})", "a board's programs are a list of at most 200 ids"},
          {R"({"programs":null})", "a board's programs are a list of at most 200 ids"},
          {R"({"programs":[1],"projects":["2"]})",
           "a board's projects are a list of at most 200 ids"},
      });
}

TEST(FieldRules, WordListsWriteAnEmptyWordAsTwoQuotes) {
  // Printed as it is, the empty word would leave the list ending in a bare comma, and a reader
  // could not see that an empty value is allowed.
  EXPECT_EQ(word_list({"a", "b", ""}), "a, b, \"\"");
  EXPECT_EQ(one_of_message("board", "layout", {"x", "y"}), "a board's layout is one of x, y");
}

}  // namespace
}  // namespace brindle
