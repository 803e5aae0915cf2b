/*
 * Checks that a reply listing requests is read item by item, so that one broken item costs only
 * itself. The result holds the items that parsed under requests and, for each of the others, an id
 * with a reason under unreadable. A fault outside the items, or no list at all, fails the whole
 * reply with a text that is compared exactly.
 */
#include "yeslane/inbox_reply.hpp"

#include <gtest/gtest.h>

#include "yeslane/yeslane_client.hpp"

namespace brindle {
namespace {

using nlohmann::json;

// The JSON parser skips this mark at the start of a text, so an item parsed on its own would get
// through with it unless checked. Before the whole reply it is accepted.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// For example, nested(2, "") is [[]], which counts as two levels.
std::string nested(int levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

struct ReadCase {
  std::string reply;
  std::string requests;  // as JSON
  nlohmann::json unreadable;
};

// The id is null where the item has none that reads as a text.
nlohmann::json unread(nlohmann::json id, std::string_view reason) {
  return {{"id", std::move(id)}, {"reason", reason}};
}

TEST(InboxReply, EachRequestIsReadOnItsOwn) {
  const std::string at = "it is not JSON (parse error at line 1, column ";
  const std::string surrogate =
      ": syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be "
      "followed by U+DC00..U+DFFF)";
  // Commas and brackets inside a text do not end an item, as "x,]" shows. A comma before the
  // closing bracket makes one more, empty item, which is reported. The name requests is matched
  // after its escapes are read. Of the nested items, 125 levels and the reply's own two make 127,
  // while 126 would make 128.
  const ReadCase cases[] = {
      {R"({"requests":[],"cursor":0})", "[]", json::array()},
      {"{ \"cursor\" : 1 ,\n \"requests\" : [ {\"id\":\"a\"} ,\t2 , \"x,]\" ] }",
       R"([{"id":"a"},2,"x,]"])", json::array()},
      // A lone surrogate in the middle one hides neither of the others.
      {R"({"requests":[{"id":"a"},{"id":"b","t":"\ud800"},{"id":"c"}]})",
       R"([{"id":"a"},{"id":"c"}])",
       {unread("b", at + "22" + surrogate)}},
      {"{\"requests\":[{\"id\":\"a\",\"t\":\"\xff\"},{\"id\":\"c\"}]}",
       R"([{"id":"c"}])",
       {unread("a", at + "16: syntax error while parsing value - invalid string: ill-formed "
                         "UTF-8 byte)")}},
      // No id that reads as a text.
      {R"({"requests":[{"id":"\udc00","t":1.},{"id":7,"t":1.},tru e]})",
       "[]",
       {unread(nullptr, at + "13: syntax error while parsing value - invalid string: surrogate "
                             "U+DC00..U+DFFF must follow U+D800..U+DBFF)"),
        unread(nullptr, at + "15: syntax error while parsing value - invalid number; expected "
                             "digit after '.')"),
        unread(nullptr, at + "4: syntax error while parsing value - invalid literal)")}},
      {R"({"requests":[{"id":"a"},]})",
       R"([{"id":"a"}])",
       {unread(nullptr, at + "1: syntax error while parsing value - unexpected end of input; "
                             "expected '[', '{', or a literal)")}},
      {std::string(kBom) + R"({"requests":[1]})", "[1]", json::array()},
      {R"({"requests":[)" + std::string(kBom) + R"({"id":"a"}]})",
       "[]",
       {unread("a", "it is not JSON (it opens with a byte-order mark)")}},
      // The reader keeps the last of two members of one name.
      {R"({"requests":[1],"requests":[{"id":"\ud800"},2]})",
       "[2]",
       {unread(nullptr, at + "14" + surrogate)}},
      {R"({"requ\u0065sts":[1]})", "[1]", json::array()},
      // 127 levels in all may be read, the reply's own two included.
      {R"({"requests":[)" + nested(125, "") + "," + nested(126, "") + "]}",
       "[" + nested(125, "") + "]",
       {unread(nullptr, "it nests more than 125 arrays and objects inside one another")}},
  };
  for (const auto& [reply, requests, unreadable] : cases) {
    auto read = read_inbox_reply(reply);
    ASSERT_TRUE(read) << reply << ": " << read.error();
    // Only these two members are compared here; the next test compares a whole result.
    EXPECT_EQ((*read)["requests"], json::parse(requests)) << reply;
    EXPECT_EQ((*read)["unreadable"], unreadable) << reply;
  }
}

TEST(InboxReply, AReplyWhoseRequestsAllReadIsReadAsAWhole) {
  const std::string reply = R"({"cursor":3,"requests":[{"id":"a","n":[1,{"b":null}]},"x"]})";
  auto read = read_inbox_reply(reply);
  ASSERT_TRUE(read) << read.error();
  json whole = json::parse(reply);
  // The list is there even when empty, and other members such as cursor come through unchanged.
  whole["unreadable"] = json::array();
  EXPECT_EQ(*read, whole);
}

TEST(InboxReply, AReplyWithoutAReadableListFailsWithWhatIsWrong) {
  const std::string not_json = "Yeslane's answer cannot be read: it is not JSON (parse error at ";
  const std::pair<std::string, std::string> cases[] = {
      {"<html>",
       not_json + "line 1, column 1: syntax error while parsing value - invalid literal)"},
      {"", not_json + "line 1, column 1: syntax error while parsing value - unexpected end of "
                      "input; expected '[', '{', or a literal)"},
      // Outside the list, the reader's positions are the reply's own.
      {"{\"requests\":[\n{\"id\":\"\\ud800\"}\n],\"cursor\":1.}",
       not_json + "line 3, column 14: syntax error while parsing value - invalid number; "
                  "expected digit after '.')"},
      {R"({"requests":[{"id":"a"})",
       not_json + "line 1, column 24: syntax error while parsing array - unexpected end of "
                  "input; expected ']')"},
      {R"({"requests":[1]}x)",
       not_json + "line 1, column 17: syntax error while parsing value - invalid literal)"},
      {R"({"requests":[1],"cursor":1e400})",
       "Yeslane's answer cannot be read: it is not JSON (number overflow)"},
      {R"({"cursor":1})", "Yeslane's answer lists no requests"},
      {R"({"requests":null})", "Yeslane's answer lists no requests"},
      {R"([{"requests":[]}])", "Yeslane's answer lists no requests"},
      {nested(128, ""),
       "Yeslane's answer cannot be read: it nests more than 127 arrays and "
       "objects inside one another"},
  };
  for (const auto& [reply, failure] : cases) {
    auto read = read_inbox_reply(reply);
    ASSERT_FALSE(read) << reply;
    EXPECT_EQ(read.error(), failure) << reply;
  }
}

}  // namespace
}  // namespace brindle
