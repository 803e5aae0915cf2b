/*
 * These tests cover the path from a shown request to a signed decision: the id formats, the
 * ordered checks that can refuse, the text that is signed and the JSON that is sent.
 * pending_request builds a request whose content hash is right, rehashed restores the hash after a
 * hashed member is changed, and Signer calls sign_decision with valid defaults. Seed and time are
 * fixed, so exact results can be compared, and signatures are checked with the fake service's
 * verifier.
 */
#include "yeslane/decision.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "fakes/fake_yeslane.hpp"
#include "yeslane/canonical_json.hpp"

namespace brindle {
namespace {

using nlohmann::json;

// Both the id inside pending_request and Signer's default; if the two differed, signing would be
// refused as a request not opened.
constexpr std::string_view kRequestId = "0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b";
constexpr std::string_view kDeviceId = "5d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::uint64_t kNow = 1'700'000'000;  // 2023-11-14T22:13:20Z
// 32 bytes of 0x07.
constexpr std::string_view kSeed = "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=";

json pending_request(json impact = json()) {
  json request = {{"id", kRequestId}, {"status", "pending"}};
  // Plain strings do even for facts and context, since the hash takes members of any type. Impact
  // and choices are left out here because they are set below.
  for (const char* name : {"source", "source_ref", "kind", "title", "summary", "detail", "facts",
                           "command", "diff", "context", "expires_at"}) {
    request[name] = std::string("the ") + name;
  }
  request["impact"] = std::move(impact);
  request["choices"] = json::array({{{"id", "approve"}, {"effect", "approve"}},
                                    {{"id", "reject"}, {"effect", "reject"}},
                                    {{"id", "more_info_1"}, {"effect", "comment"}}});
  // Computed last, because it must cover all thirteen hashed members. The id and status are not
  // among them.
  request["content_hash"] = *request_content_hash(request);
  return request;
}

// Works on its own copy, so the caller's request keeps its old hash. Without this step a changed
// choice would be reported as a changed request, and the check under test would not be reached. It
// needs a request that can be hashed: every hashed member present and no floats.
json rehashed(json request) {
  request["content_hash"] = *request_content_hash(request);
  return request;
}

// Holds the key while sign_decision borrows it through get(). The arguments that tests vary most
// come first. Choice, comment and both ids are all string_views, so swapping two of them still
// compiles.
struct Signer {
  SigningKey key = *device_signing_key(kSeed);
  std::expected<Decision, std::string> operator()(const json& request, std::string_view choice,
                                                  std::string_view comment = "",
                                                  bool confirmed = false,
                                                  std::string_view request_id = kRequestId,
                                                  std::string_view device_id = kDeviceId,
                                                  std::uint64_t now = kNow) const {
    return sign_decision(request, request_id, choice, comment, device_id, confirmed, key.get(),
                         now);
  }
};

// Derives the public key from the same seed as Signer's key, so a signature by Signer over exactly
// this message is the one that passes.
bool verifies(const std::string& signature, const std::string& message) {
  return fakes::verify_ed25519(base64_encode(*device_public_key(kSeed)), signature, message);
}

TEST(Ids, RequestAndDeviceIdsAreLowerCaseUuidTexts) {
  EXPECT_TRUE(is_uuid_text(kRequestId));
  // The fourth text has 36 characters like a real id but lacks the first hyphen, so checking the
  // length and the characters is not enough.
  for (std::string_view bad :
       {"0B7F1E9A-3C1D-4F2E-9A8B-1C2D3E4F5A6B", "{0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6}",
        "0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6", "0b7f1e9a3c1d-4f2e-9a8b-1c2d3e4f5a6bc",
        "0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6g", ""}) {
    EXPECT_FALSE(is_uuid_text(bad)) << bad;
  }
}

TEST(Ids, ChoiceIdsBeginWithALetter) {
  // The longest good id has 32 characters, 26 letters and 6 digits; the bad list holds the same id
  // with one more digit.
  for (std::string_view good : {"a", "approve", "a_1", "abcdefghijklmnopqrstuvwxyz012345"}) {
    EXPECT_TRUE(is_choice_id(good)) << good;
  }
  for (std::string_view bad :
       {"", "Approve", "1a", "_a", "a-b", "abcdefghijklmnopqrstuvwxyz0123456", "é"}) {
    EXPECT_FALSE(is_choice_id(bad)) << bad;
  }
}

TEST(FormatUtc, WritesTheCalendarOfTheSeconds) {
  // 2000 is a leap year although it ends a century, because 400 divides it. 4102444799 does not
  // fit a signed 32-bit integer, and the last case shows the year growing to five digits.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {4102444799, "2099-12-31T23:59:59Z"},
      {kNow, "2023-11-14T22:13:20Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_utc(seconds), text) << seconds;
}

TEST(HighImpact, ByLevelOrIrreversibility) {
  // The level must be exactly high or critical, or reversible must be the boolean false. The text
  // "false" and the capitalised "High" do not count, and neither does an impact that is not an
  // object.
  const std::pair<json, bool> cases[] = {
      {json(), false},
      {{{"level", "high"}}, true},
      {{{"level", "critical"}}, true},
      {{{"level", "High"}, {"reversible", true}}, false},
      {{{"level", "medium"}, {"reversible", true}}, false},
      {{{"level", "low"}, {"reversible", false}}, true},
      {{{"level", "low"}, {"reversible", "false"}}, false},
      {json::array({"high"}), false},
  };
  for (const auto& [impact, high] : cases) {
    EXPECT_EQ(is_high_impact(pending_request(impact)), high) << impact;
  }
}

// Each request fails more than one check; the first in order is the one reported.
TEST(SignDecision, RefusesInTheOrderOfItsChecks) {
  Signer sign;
  // The id is not hashed, so the content hash still matches and only the id check can refuse.
  json different_id = pending_request();
  different_id["id"] = "1b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b";
  json upper_hash = pending_request();
  upper_hash["content_hash"] = json(upper_hash["content_hash"].get<std::string>());
  for (char& c : upper_hash["content_hash"].get_ref<std::string&>()) c = std::toupper(c);
  json no_hash = pending_request();
  no_hash.erase("content_hash");
  // Not passed to rehashed, since a request without a title has no hash to store. The float below
  // is left alone for the same reason.
  json no_title = pending_request();
  no_title.erase("title");
  json float_fact = pending_request();
  float_fact["facts"] = json(2.5);
  json expired = rehashed([] {
    json r = pending_request();
    r["status"] = "expired";
    return r;
  }());
  json status_number = rehashed([] {
    json r = pending_request();
    r["status"] = 3;
    return r;
  }());
  json choices_object = rehashed([] {
    json r = pending_request();
    r["choices"] = {{"approve", {{"id", "approve"}, {"effect", "approve"}}}};
    return r;
  }());
  // The id at index 1 was reject, so asking for reject now finds no choice.
  json numeric_choice = rehashed([] {
    json r = pending_request();
    r["choices"][1]["id"] = 7;
    return r;
  }());
  json high = pending_request({{"level", "high"}});
  // The second "approve" refuses, so the id alone cannot say which was meant.
  json approve_twice = rehashed([] {
    json r = pending_request({{"level", "high"}});
    r["choices"][1]["id"] = "approve";
    return r;
  }());
  std::string long_comment(3000, 'x');

  struct Case {
    std::string what;
    std::expected<Decision, std::string> outcome;
    std::string_view text;
  };
  // The rows follow the order of the checks: id formats, request opened, hash computable, hash
  // equal, status pending, choice present, choice named once, confirmation, comment length. The
  // 3000-character comment fails the last check, so rows that carry it show an earlier one
  // winning.
  const Case cases[] = {
      {"upper-case request id",
       sign(different_id, "nope", long_comment, false, "0B7F1E9A-3C1D-4F2E-9A8B-1C2D3E4F5A6B"),
       "bad request, device or choice id"},
      {"device id of 35",
       sign(pending_request(), "approve", "", false, kRequestId, kDeviceId.substr(0, 35)),
       "bad request, device or choice id"},
      {"choice with a capital", sign(pending_request(), "Approve"),
       "bad request, device or choice id"},
      {"choice of 33", sign(pending_request(), std::string(33, 'a')),
       "bad request, device or choice id"},
      {"another request", sign(different_id, "approve"), "open the request before answering it"},
      {"not an object", sign(json::array(), "approve"), "open the request before answering it"},
      {"lost member before a bad hash", sign(no_title, "approve"), "the request has no title"},
      {"float", sign(float_fact, "approve"), "a float in a request; the protocol forbids them"},
      {"upper-case hash", sign(upper_hash, "approve"),
       "the request changed while you were looking at it; nothing was signed"},
      {"no hash", sign(no_hash, "approve"),
       "the request changed while you were looking at it; nothing was signed"},
      {"expired and no such choice", sign(expired, "nope"),
       "the request is already expired; nothing was signed"},
      {"status a number", sign(status_number, "approve"),
       "the request is already answered; nothing was signed"},
      {"no such choice and a long comment", sign(pending_request(), "nope", long_comment),
       "that is not one of the request's choices"},
      {"choices an object", sign(choices_object, "approve"),
       "that is not one of the request's choices"},
      {"choice id a number", sign(numeric_choice, "reject"),
       "that is not one of the request's choices"},
      {"a choice named twice, unconfirmed, and a long comment",
       sign(approve_twice, "approve", long_comment), "the request names the choice approve twice"},
      {"a choice named twice and confirmed", sign(approve_twice, "approve", "", true),
       "the request names the choice approve twice"},
      {"unconfirmed approval of high impact and a long comment",
       sign(high, "approve", long_comment),
       "approving this needs the second, confirming click; nothing was signed"},
      {"2001 characters", sign(pending_request(), "reject", std::string(2001, 'x')),
       "a comment is at most 2000 characters"},
  };
  for (const auto& [what, outcome, text] : cases) {
    ASSERT_FALSE(outcome) << what;
    EXPECT_EQ(outcome.error(), text) << what;
  }
}

TEST(SignDecision, ChoicesNamedOnceStayAnswerableBesideOneNamedTwice) {
  json request = pending_request();
  // Choices 0 and 1 now share an id, while more_info_1 is still named once.
  request["choices"][1]["id"] = "approve";
  auto decision = Signer{}(rehashed(request), "more_info_1");
  ASSERT_TRUE(decision) << decision.error();
  EXPECT_EQ(decision->choice, "more_info_1");
}

TEST(SignDecision, ConfirmationIsNeededOnlyToApproveHighImpact) {
  Signer sign;
  json critical = pending_request({{"level", "critical"}});
  // Rejecting needs no confirmation, even at the critical level.
  EXPECT_TRUE(sign(critical, "reject"));
  EXPECT_TRUE(sign(critical, "approve", "", true));
  EXPECT_TRUE(sign(pending_request({{"level", "medium"}, {"reversible", true}}), "approve"));
  // 2000 characters of é are 4000 bytes.
  std::string accents;
  for (int i = 0; i < 2000; ++i) accents += "\xc3\xa9";
  // The limit counts characters; a count of bytes would refuse this comment.
  EXPECT_TRUE(sign(pending_request(), "more_info_1", accents));
}

TEST(SignDecision, SignsTheSixLinesExactly) {
  Signer sign;
  json request = pending_request();
  auto decision = sign(request, "approve", "looks right");
  ASSERT_TRUE(decision) << decision.error();
  EXPECT_EQ(decision->choice, "approve");
  EXPECT_EQ(decision->comment, "looks right");
  EXPECT_EQ(decision->device_id, kDeviceId);
  EXPECT_EQ(decision->signed_at, "2023-11-14T22:13:20Z");
  // An Ed25519 signature has 64 bytes, which base64 writes as 22 groups of 4 characters.
  EXPECT_EQ(decision->signature.size(), 88u);

  std::string hash = request["content_hash"];
  // The comment is not among the signed lines, and no line feed follows the device id.
  std::string lines = "yeslane/v1\n" + std::string(kRequestId) + "\n" + hash +
                      "\napprove\n2023-11-14T22:13:20Z\n" + std::string(kDeviceId);
  EXPECT_EQ(signed_message(kRequestId, hash, "approve", "2023-11-14T22:13:20Z", kDeviceId), lines);
  EXPECT_TRUE(verifies(decision->signature, lines));
  EXPECT_FALSE(verifies(decision->signature, lines + "\n"));
  // The first 10 characters are "yeslane/v1", so only the version differs.
  EXPECT_FALSE(verifies(decision->signature, "yeslane/v2" + lines.substr(10)));
  std::string crlf = lines;
  crlf.replace(crlf.find('\n'), 1, "\r\n");
  EXPECT_FALSE(verifies(decision->signature, crlf));

  EXPECT_EQ(decision_json(*decision).dump(),
            R"({"choice":"approve","comment":"looks right","device_id":")" +
                std::string(kDeviceId) + R"(","signature":")" + decision->signature +
                R"(","signed_at":"2023-11-14T22:13:20Z"})");
}

TEST(SignDecision, SameInputsSameSecondSameDecision) {
  Signer sign;
  json request = pending_request();
  auto first = sign(request, "reject", "no");
  auto again = sign(request, "reject", "no");
  // The signature stays the same because the comment is not signed, and Ed25519 gives the same
  // signature for the same key and message. One second more changes the time line and so the
  // signature.
  auto other_comment = sign(request, "reject", "never");
  auto later = sign(request, "reject", "no", false, kRequestId, kDeviceId, kNow + 1);
  ASSERT_TRUE(first && again && other_comment && later);
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(other_comment->signature, first->signature);
  EXPECT_NE(later->signature, first->signature);
  EXPECT_EQ(later->signed_at, "2023-11-14T22:13:21Z");
}

}  // namespace
}  // namespace brindle
