/*
 * Pins the JSON lines exchanged with the companion, in both directions. A received line goes
 * through parse_frame, which picks the frame type by the field t and gives either that frame or a
 * reason for refusal; describe_frame then renders a frame as short readable text. Optional fields
 * of the wrong type fall back to defaults, while a missing type, response id or event method
 * refuses the line. Outgoing lines are compared as exact text, so key order and spacing count.
 */
#include "tkh/hook_frame.hpp"

#include <gtest/gtest.h>

namespace {

using brindle::describe_frame;
using brindle::ErrorFrame;
using brindle::EventFrame;
using brindle::HelloFrame;
using brindle::HookFrame;
using brindle::OtherFrame;
using brindle::parse_frame;
using brindle::RespondFrame;
using ordered_json = nlohmann::ordered_json;

TEST(ParseFrame, ReadsEachKindWithItsDefaults) {
  struct Case {
    const char* line;
    HookFrame frame;
  };
  // A hello's protocol keeps its low 32 bits, so 4294967297, which is 2^32 + 1, reads as 1, while
  // -1 and 1.0 give the default. Entries of features that are no strings are dropped singly. A
  // string error wins over a result; an error of another type is ignored. A payload that is
  // present wins over params even when null, and a method that is no string gives way to event.
  // The last row ends in U+3000, which is no JSON whitespace and so has to be trimmed beforehand.
  const Case cases[] = {
      {R"({"t":"hello","protocol":1,"client":"TKH 2.1","features":["a",3,"b"]})",
       HelloFrame{"TKH 2.1", 1, {"a", "b"}}},
      {R"({"t":"hello"})", HelloFrame{}},
      {R"({"t":"hello","protocol":-1,"client":5,"features":"a"})", HelloFrame{}},
      {R"({"t":"hello","protocol":4294967297})", HelloFrame{"", 1, {}}},
      {R"({"t":"hello","protocol":1.0})", HelloFrame{}},
      {R"({"t":"respond","id":5,"result":{"b":1,"a":2}})",
       RespondFrame{5, ordered_json::parse(R"({"b":1,"a":2})")}},
      {R"({"t":"respond","id":5})", RespondFrame{5, nullptr}},
      {R"({"t":"respond","id":5,"error":"window-closed","result":1})",
       RespondFrame{5, std::unexpected(std::string("window-closed"))}},
      {R"({"t":"respond","id":5,"error":{"code":1}})", RespondFrame{5, nullptr}},
      {R"({"t":"event","method":"run.changed","payload":[1]})",
       EventFrame{"run.changed", ordered_json::parse("[1]")}},
      {R"({"t":"event","event":"ping","params":{"x":1}})",
       EventFrame{"ping", ordered_json::parse(R"({"x":1})")}},
      {R"({"t":"event","method":"m","payload":null,"params":{"x":1}})", EventFrame{"m", nullptr}},
      {R"({"t":"event","method":7,"event":"named"})", EventFrame{"named", nullptr}},
      {R"({"t":"error","error":"not-allowed"})", ErrorFrame{"not-allowed"}},
      {R"({"t":"error","error":5})", ErrorFrame{"unknown"}},
      {R"({"t":"Hello","protocol":1})", OtherFrame{"Hello"}},
      {R"({"t":""})", OtherFrame{""}},
      {" \t{\"t\":\"error\"}\u3000 ", ErrorFrame{"unknown"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto frame = parse_frame(c.line);
    ASSERT_TRUE(frame) << frame.error();
    // ordered_json compares members in sequence, so the row with b before a also proves that the
    // sender's key order survives.
    EXPECT_EQ(*frame, c.frame);
  }
}

TEST(ParseFrame, RefusesWithItsReasons) {
  struct Case {
    const char* line;
    const char* reason;  // a prefix
  };
  // An id has to be a non-negative integer: the string "5", -1 and 5.5 are refused just like a
  // missing one. For broken JSON only the prefix is pinned, since the parser's wording follows it.
  const Case cases[] = {
      {"", "not JSON: "},
      {"{\"t\":", "not JSON: "},
      {"[]", "a frame needs a type"},
      {"{}", "a frame needs a type"},
      {R"({"t":1})", "a frame needs a type"},
      {R"({"t":"respond","id":"5"})", "a response without an id"},
      {R"({"t":"respond","id":-1})", "a response without an id"},
      {R"({"t":"respond","id":5.5})", "a response without an id"},
      {R"({"t":"respond"})", "a response without an id"},
      {R"({"t":"event","payload":1})", "an event without a method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto frame = parse_frame(c.line);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().rfind(c.reason, 0), 0u) << frame.error();
  }
}

TEST(DescribeFrame, NamesTheKindAndItsFields) {
  EXPECT_EQ(describe_frame(HelloFrame{"T", 2, {"a"}}),
            R"(Hello {client: "T", protocol: 2, features: ["a"]})");
  EXPECT_EQ(describe_frame(RespondFrame{3, nullptr}), "Respond {id: 3, result: Ok(null)}");
  EXPECT_EQ(describe_frame(RespondFrame{3, std::unexpected(std::string("no"))}),
            R"(Respond {id: 3, result: Err("no")})");
  EXPECT_EQ(describe_frame(EventFrame{"m", ordered_json::parse(R"({"b":1,"a":2})")}),
            R"(Event {method: "m", payload: {"b":1,"a":2}})");
  EXPECT_EQ(describe_frame(ErrorFrame{"x"}), R"(Error {error: "x"})");
  EXPECT_EQ(describe_frame(OtherFrame{"ping"}), R"(Other {t: "ping"})");
  // A large value is cut, so that a status text stays short.
  std::string shown = describe_frame(EventFrame{"m", std::string(5000, 'x')});
  // The bound covers the whole description, frame name and punctuation included, against a payload
  // of 5000 characters.
  EXPECT_LT(shown.size(), 300u);
}

TEST(OutgoingFrames, AreCompactWithKeysInByteOrder) {
  EXPECT_EQ(brindle::hello_line("s3 cret"),
            std::string(R"({"app":{"exeHash":")") + std::string(brindle::kAppExeHash) +
                R"(","name":"Brindlewick Desktop"},"secret":"s3 cret","t":"hello"})" + "\n");
  // Sorting reaches every level: z and a swap at the top, and so do y and b in the object inside
  // the array, while the array's elements keep their places. Unlike the hello line, this text ends
  // without a newline.
  EXPECT_EQ(
      brindle::request_frame(7, "agent.prompt",
                             nlohmann::json::parse(R"({"z":1,"a":{"d":[1,{"y":0,"b":1}],"c":2}})")),
      R"({"id":7,"method":"agent.prompt","params":{"a":{"c":2,"d":[1,{"b":1,"y":0}]},"z":1},"t":"request"})");
}

// The hello test builds its expectation from this same constant, so a malformed value would pass
// there; its form is checked here.
TEST(OutgoingFrames, TheIdentityValueIsSixtyFourLowerCaseHexDigits) {
  EXPECT_EQ(brindle::kAppExeHash.size(), 64u);
  EXPECT_EQ(brindle::kAppExeHash.find_first_not_of("0123456789abcdef"), std::string_view::npos);
}

}  // namespace
