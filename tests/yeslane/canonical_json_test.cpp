/*
 * These tests pin the exact bytes that canonical_json writes and the digest that
 * request_content_hash takes over a request's members. Text first goes through the bounded reader
 * in parsed(), and the resulting value goes on to the writer or the hasher. Expected results are
 * literal texts, a digest computed with sha256sum and the hash made by the fake service, so a
 * single changed byte in the written form fails here.
 */
#include "yeslane/canonical_json.hpp"

#include <gtest/gtest.h>

#include "core/bounded_json.hpp"
#include "fakes/fake_yeslane.hpp"

namespace brindle {
namespace {

using nlohmann::json;

// A text the reader refuses is recorded as a failure without stopping the test; the caller carries
// on with a null value.
json parsed(std::string_view text) {
  auto value = parse_bounded_json<json>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json();
}

constexpr std::string_view kFloat = "a float in a request; the protocol forbids them";

struct CanonicalCase {
  std::string_view received;
  std::string_view canonical;  // empty: refused as a float
};

TEST(CanonicalJson, WritesTheOneFormOfEachValue) {
  // Integers are exact over the signed and unsigned 64-bit ranges. 18446744073709551616 is one
  // past the largest unsigned value, so the reader holds it as a float and it is refused like 2.0.
  // A float nested deep inside refuses the whole value.
  const CanonicalCase cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"[false, null]", "[false,null]"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"0", "0"},
      {"-0", "0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      // A tab, a line feed, U+001F, a quote, a backslash, "/", é, DEL and the other short escapes.
      {R"("\t\n\u001F\"\\\/\u00e9)"
       "\x7f"
       R"(\b\f\r\u0001")",
       "\"\\t\\n\\u001f\\\"\\\\/\xc3\xa9\x7f\\b\\f\\r\\u0001\""},
      // Byte order of names: upper case before lower, a prefix first, non-ASCII last.
      {R"({"b":1,"é":2,"ab":3,"a":4,"B":5})", "{\"B\":5,\"a\":4,\"ab\":3,\"b\":1,\"\xc3\xa9\":2}"},
      {R"({"source_ref":1,"source":2})", R"({"source":2,"source_ref":1})"},
      {R"({ "x" : [ 1 , { "z" : null , "y" : "\u0041" } ] })", R"({"x":[1,{"y":"A","z":null}]})"},
      {"2.0", ""},
      {"2e0", ""},
      {"1.5", ""},
      {"18446744073709551616", ""},
      {R"({"a":[1,{"b":0.1}]})", ""},
  };
  for (const auto& [received, canonical] : cases) {
    auto written = canonical_json(parsed(received));
    if (canonical.empty()) {
      ASSERT_FALSE(written) << received;
      EXPECT_EQ(written.error(), kFloat) << received;
    } else {
      ASSERT_TRUE(written) << received << ": " << written.error();
      EXPECT_EQ(*written, canonical) << received;
    }
  }
}

TEST(CanonicalJson, NestingToTheReadersLimitIsWritten) {
  // The writer must handle whatever depth the reader lets in. One more pair of brackets is already
  // turned away by the reader.
  std::string text = std::string(kJsonNestingLimit, '[') + std::string(kJsonNestingLimit, ']');
  auto written = canonical_json(parsed(text));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
  std::string deeper = "[" + text + "]";
  EXPECT_FALSE(parse_bounded_json<json>(deeper));
}

TEST(HexLower, TwoDigitsPerByte) {
  // 15 and 16 sit on either side of the second digit: 15 must keep its leading zero and give 0f.
  const unsigned char bytes[] = {0, 15, 16, 255};
  EXPECT_EQ(hex_lower(bytes), "000f10ff");
  EXPECT_EQ(hex_lower({}), "");
}

// A request with every hashed member.
json full_request() {
  return parsed(R"({
    "id": "0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b", "content_hash": "x", "status": "pending",
    "source": "deploy", "source_ref": "run-7", "kind": "deploy", "title": "Ship it",
    "summary": "to production", "detail": "all of it", "facts": [["env", "prod"], ["n", 2]],
    "command": "make ship", "diff": null, "impact": {"level": "high", "reversible": false},
    "context": {"b": 1, "a": "é"}, "choices": [{"id": "approve", "effect": "approve"},
    {"id": "reject", "effect": "reject"}], "expires_at": "2030-01-01T00:00:00Z"})");
}

TEST(RequestContentHash, AllNullMembersGiveFourteenInOrder) {
  json request = json::object();
  // These thirteen names and the added v member make the fourteen. A null member is hashed as
  // null, while an absent one is an error.
  for (const char* name : {"source", "source_ref", "kind", "title", "summary", "detail", "facts",
                           "command", "diff", "impact", "context", "choices", "expires_at"}) {
    request[name] = nullptr;
  }
  // sha256sum of {"choices":null,"command":null,"context":null,"detail":null,"diff":null,
  // "expires_at":null,"facts":null,"impact":null,"kind":null,"source":null,"source_ref":null,
  // "summary":null,"title":null,"v":"yeslane/v1"} on one line.
  EXPECT_EQ(request_content_hash(request),
            "327eb5fd97e3b1ecda051747574c522f6f7f3810329ab26e7ed88d8a7cd69d2c");
}

TEST(RequestContentHash, NamesTheFirstMissingMember) {
  json request = full_request();
  request.erase("title");
  EXPECT_EQ(request_content_hash(request).error(), "the request has no title");
  // The title is still missing, but kind is looked up before it and so is the one named.
  request.erase("kind");
  EXPECT_EQ(request_content_hash(request).error(), "the request has no kind");
  // None of these has members, so the lookup fails at its first name. That is source, not choices,
  // which leads the sorted form.
  for (const json& not_object : {json::array(), json("text"), json()}) {
    EXPECT_EQ(request_content_hash(not_object).error(), "the request has no source");
  }
  request = full_request();
  request["facts"] = parsed("2.0");
  EXPECT_EQ(request_content_hash(request).error(), kFloat);
}

TEST(RequestContentHash, CoversTheShownContentOnly) {
  const std::string hash = *request_content_hash(full_request());
  EXPECT_EQ(hash.size(), 64u);

  json other_status = full_request();
  other_status["status"] = "decided";
  other_status["extra"] = 1;
  EXPECT_EQ(request_content_hash(other_status), hash);

  json reordered = parsed(full_request().dump());  // members come out in another order
  // The names are swapped and é is written as an escape, but both spellings parse to the same two
  // bytes.
  reordered["context"] = parsed(R"({"a": "\u00e9", "b": 1})");
  EXPECT_EQ(request_content_hash(reordered), hash);

  json one_character = full_request();
  one_character["title"] = "Ship It";
  EXPECT_NE(request_content_hash(one_character), hash);

  // Object members are sorted before hashing, but array items keep their places, so the order of
  // choices counts.
  json swapped_choices = full_request();
  std::swap(swapped_choices["choices"][0], swapped_choices["choices"][1]);
  EXPECT_NE(request_content_hash(swapped_choices), hash);
}

// The fake service hashes by its own code; the two must agree on every byte.
TEST(RequestContentHash, AgreesWithTheFakeService) {
  // The second request gives members unusual types, such as true for kind and an object for facts,
  // because the hash covers whatever value is there. It also brings control characters and the
  // largest unsigned integer.
  json requests[] = {full_request(),
                     parsed(R"({"source":"\u0000\u001f\"\\/","source_ref":null,"kind":true,
                       "title":"😀","summary":-1,"detail":18446744073709551615,"facts":{},
                       "command":[],"diff":"--- a\n+++ b\n","impact":{"Z":1,"a":[{}]},
                       "context":"\u007f","choices":[],"expires_at":0})")};
  for (const json& request : requests) {
    auto hash = request_content_hash(request);
    ASSERT_TRUE(hash) << hash.error();
    EXPECT_EQ(*hash, fakes::FakeYeslane::content_hash(request).value_or("")) << request;
  }
}

}  // namespace
}  // namespace brindle
