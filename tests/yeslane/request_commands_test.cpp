#include "yeslane/request_commands.hpp"

#include <gtest/gtest.h>

#include "core/unix_time.hpp"
#include "fakes/https_server.hpp"
#include "yeslane/device_commands.hpp"
#include "yeslane_fixture.hpp"

namespace brindle {
namespace {

using fakes::FakeResponse;
using nlohmann::json;

class RequestCommandsTest : public YeslaneTest {
 protected:
  void SetUp() override {
    YeslaneTest::SetUp();
    auto enrolled = run(enrol_device(access(), settings, "Desk", std::nullopt));
    ASSERT_TRUE(enrolled) << enrolled.error();
  }

  std::string add_request(json impact = json()) {
    return yeslane.add_request(
        {{"source", "deploy"},
         {"kind", "deploy"},
         {"title", "Ship build 7"},
         {"summary", "to production"},
         {"facts", json::array({json::array({"env", "prod"})})},
         {"command", "make ship"},
         {"impact", std::move(impact)},
         {"choices", json::array({{{"id", "approve"}, {"effect", "approve"}},
                                  {{"id", "reject"}, {"effect", "reject"}}})},
         {"expires_at", "2030-01-01T00:00:00Z"}});
  }
  std::expected<json, std::string> open(const std::string& id) {
    return run(open_request(access(), settings, verified, id));
  }
  std::expected<json, std::string> decide(const std::string& id, std::string choice,
                                          std::string comment = "", bool confirmed = false) {
    return run(decide_request(access(), settings, verified,
                              {id, std::move(choice), std::move(comment), confirmed}, now.load()));
  }
  std::size_t calls_to(std::string_view path_part) {
    std::size_t count = 0;
    for (const auto& request : api_requests()) {
      if (request.path().find(path_part) != std::string::npos) ++count;
    }
    return count;
  }

  VerifiedRequests verified;
};

TEST_F(RequestCommandsTest, OpenedThenAnsweredTheFakeVerifiesTheSignature) {
  std::string id = add_request();
  auto opened = open(id);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["request"], yeslane.request(id));
  EXPECT_TRUE((*opened)["events"].is_array());

  auto answered = decide(id, "approve", "  fine by me \n");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ((*answered)["status"], "decided");
  auto decisions = yeslane.decisions();
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0]["request"], id);
  EXPECT_EQ(decisions[0]["decision"]["comment"], "fine by me");
  EXPECT_EQ(decisions[0]["decision"]["signed_at"], "2023-11-14T22:13:20Z");

  // The kept copy went with the answer.
  EXPECT_EQ(decide(id, "approve"),
            std::unexpected(std::string("open the request before answering it")));
}

TEST_F(RequestCommandsTest, RefusesABadIdBeforeAskingTheService) {
  std::string id = add_request();
  std::string upper = id;
  for (char& c : upper) c = std::toupper(c);
  for (const std::string& bad : {upper, "{" + id + "}", id.substr(1)}) {
    EXPECT_EQ(open(bad), std::unexpected(std::string("bad request id"))) << bad;
  }
  EXPECT_EQ(calls_to("inbox"), 0u);
}

TEST_F(RequestCommandsTest, ShowsOnlyTheAskedRequestMatchingItsHash) {
  std::string id = add_request();
  std::string other = add_request();
  json served = {{"request", yeslane.request(other)}};
  yeslane.answer_next(FakeResponse::json(200, served.dump()));
  EXPECT_EQ(
      open(id),
      std::unexpected(std::string("Yeslane answered with a different request; it is not shown")));
  yeslane.answer_next(FakeResponse::json(200, R"({"events":[]})"));
  EXPECT_EQ(
      open(id),
      std::unexpected(std::string("Yeslane answered with a different request; it is not shown")));

  const std::string mismatch =
      "this request does not match its own content hash, so it is not shown and cannot be "
      "answered";
  const std::string original = yeslane.request(id)["content_hash"];
  std::string hash = original;
  hash[0] = hash[0] == 'a' ? 'b' : 'a';
  yeslane.change_request(id, "content_hash", hash);
  EXPECT_EQ(open(id), std::unexpected(mismatch));
  json without_hash = yeslane.request(id);
  without_hash.erase("content_hash");
  yeslane.answer_next(FakeResponse::json(200, json{{"request", without_hash}}.dump()));
  EXPECT_EQ(open(id), std::unexpected(mismatch));
  yeslane.change_request(id, "content_hash", original);
  yeslane.change_request(id, "title", "Ship build 8");  // content changed under its hash
  EXPECT_EQ(open(id), std::unexpected(mismatch));

  EXPECT_EQ(decide(id, "approve"),
            std::unexpected(std::string("open the request before answering it")));
}

TEST_F(RequestCommandsTest, ARequestWithoutEventsAnswersNull) {
  std::string id = add_request();
  yeslane.answer_next(FakeResponse::json(200, json{{"request", yeslane.request(id)}}.dump()));
  auto opened = open(id);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE((*opened)["events"].is_null());
}

TEST_F(RequestCommandsTest, AFailedPostKeepsTheOpenedCopyForAnotherTry) {
  std::string id = add_request();
  ASSERT_TRUE(open(id));
  yeslane.answer_next(FakeResponse::json(502, R"({"message":"try later"})"));
  EXPECT_EQ(decide(id, "reject", " \t "), std::unexpected(std::string("Yeslane: try later (502)")));
  auto answered = decide(id, "reject", " \t ");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(yeslane.decisions().at(0)["decision"]["comment"], "");
}

// The service may have taken a decision whose connection died before the answer: it is not
// posted a second time behind the person's back.
TEST_F(RequestCommandsTest, ADecisionWhoseConnectionDiesUnansweredIsPostedOnce) {
  std::string id = add_request();
  ASSERT_TRUE(open(id));  // leaves a connection to reuse
  yeslane.answer_next(FakeResponse{.drop_connection = true});
  EXPECT_EQ(decide(id, "approve"),
            std::unexpected(std::string("Yeslane is unreachable: Empty reply from server")));
  EXPECT_EQ(calls_to("inbox/" + id), 2u);  // the open and one post
  EXPECT_TRUE(yeslane.decisions().empty());
}

// A change at the service after the request was shown is neither fetched nor signed.
TEST_F(RequestCommandsTest, SignsTheCopyThatWasShown) {
  std::string id = add_request();
  ASSERT_TRUE(open(id));
  yeslane.change_request(id, "title", "Something else");
  yeslane.change_request(id, "content_hash",
                         *fakes::FakeYeslane::content_hash(yeslane.request(id)));
  auto answered = decide(id, "approve");
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error(), "Yeslane: the signature does not verify (403 bad_signature)");
  EXPECT_EQ(calls_to("inbox/" + id), 2u);  // the open and the post, no second fetch
}

TEST_F(RequestCommandsTest, HighImpactApprovalNeedsTheConfirmingClick) {
  std::string id = add_request({{"level", "critical"}});
  ASSERT_TRUE(open(id));
  EXPECT_EQ(decide(id, "approve"),
            std::unexpected(std::string(
                "approving this needs the second, confirming click; nothing was signed")));
  EXPECT_TRUE(yeslane.decisions().empty());
  EXPECT_TRUE(decide(id, "approve", "", true));
}

TEST_F(RequestCommandsTest, BeyondTwoHundredKeptTheMapStartsOver) {
  std::string first = add_request();
  ASSERT_TRUE(open(first));
  for (int i = 1; i <= 200; ++i) {
    verified.keep("kept-" + std::to_string(i), json::object());
  }
  std::string next = add_request();
  ASSERT_TRUE(open(next));  // 201 kept: emptied before this one goes in
  EXPECT_EQ(decide(first, "reject"),
            std::unexpected(std::string("open the request before answering it")));
  EXPECT_TRUE(decide(next, "reject"));
}

TEST_F(RequestCommandsTest, TwoHundredKeptTakeOneMoreWithoutStartingOver) {
  std::string first = add_request();
  ASSERT_TRUE(open(first));
  for (int i = 1; i < 200; ++i) {
    verified.keep("kept-" + std::to_string(i), json::object());
  }
  ASSERT_TRUE(open(add_request()));  // 200 kept: this one makes 201
  EXPECT_TRUE(decide(first, "reject"));
}

TEST_F(RequestCommandsTest, ALockedKeyringIsAnErrorNeverNotEnrolled) {
  std::string id = add_request();
  ASSERT_TRUE(open(id));
  fakes::MemorySecretStore locked;
  locked.failure = "the keyring is locked";
  Vault locked_vault{locked};
  CredentialCache locked_cache;
  ServiceAccess locked_access{
      *http, runtime.blocking_pool(), {dir, locked_vault, locked_cache}, locks};
  EXPECT_EQ(run(decide_request(locked_access, settings, verified, {id, "reject", "", false}, kNow)),
            std::unexpected(std::string("keychain: the keyring is locked")));
  EXPECT_TRUE(yeslane.decisions().empty());
}

TEST_F(RequestCommandsTest, AnsweringNeedsTheDeviceOfThisServer) {
  std::string id = add_request();
  ASSERT_TRUE(open(id));
  Settings elsewhere = settings;
  elsewhere.yeslane_url = server.url("/other");
  EXPECT_EQ(run(decide_request(access(), elsewhere, verified, {id, "reject", "", false}, kNow)),
            std::unexpected(std::string("this device is not enrolled with this server")));
  elsewhere.yeslane_url = "ftp://x";
  EXPECT_EQ(run(decide_request(access(), elsewhere, verified, {id, "reject", "", false}, kNow)),
            std::unexpected(std::string("the approvals server must use https")));
  std::filesystem::remove(dir / "yeslane.bin");
  EXPECT_EQ(decide(id, "reject"),
            std::unexpected(std::string("this device is not enrolled for approvals")));
}

// The same service over TLS, with a certificate from the test's own authority.
TEST_F(RequestCommandsTest, TheRoundTripHoldsOverTls) {
  fakes::FakeHttpsServer tls;
  fakes::FakeYeslane secure{tls};
  auto client =
      HttpClient::build({.user_agent = "BrindleDesktop/0.4.1", .extra_root_pem = tls.root_pem()});
  ASSERT_TRUE(client);
  ServiceAccess over_tls{**client, runtime.blocking_pool(), credentials(), locks,
                         [this] { return now.load(); }};
  settings.yeslane_url = tls.url("/");
  auto enrolled = run(enrol_device(over_tls, settings, "Desk", std::nullopt));
  ASSERT_TRUE(enrolled) << enrolled.error();
  EXPECT_EQ(enrolled->status, "trusted");
  std::string id = secure.add_request({{"choices", json::array({{{"id", "reject"}}})}});
  ASSERT_TRUE(run(open_request(over_tls, settings, verified, id)));
  auto answered =
      run(decide_request(over_tls, settings, verified, {id, "reject", "", false}, kNow));
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(secure.decisions().size(), 1u);
}

class RequestCallsTest : public fakes::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    change_settings([this](Settings& settings) { settings.yeslane_url = server.url(); });
    store(QuibbCredential{"access-1", std::nullopt, unix_now() + 3600});
  }
  fakes::FakeYeslane yeslane{server};
};

TEST_F(RequestCallsTest, InboxAndFeedAskWithTheirOneQueryPair) {
  ASSERT_TRUE(call("yeslane_inbox"));
  auto feed = call("yeslane_feed", {{"after", 0}});
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ((*feed)["cursor"], 0);
  auto targets = server.requests();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].target, "/api/v1/inbox?status=pending");
  EXPECT_EQ(targets[1].target, "/api/v1/feed?after=0");
  auto refused = call("yeslane_feed", {{"after", -1}});
  EXPECT_FALSE(refused);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(RequestCallsTest, TheCommandsRoundTripThroughTheDispatcher) {
  auto enrolled = call("yeslane_enrol", {{"name", "Desk"}, {"enrolCode", nullptr}});
  ASSERT_TRUE(enrolled) << enrolled.error();
  EXPECT_EQ((*enrolled)["enrolled"], true);
  std::string id = yeslane.add_request({{"choices", json::array({{{"id", "ok"}}})}});
  auto inbox = call("yeslane_inbox");
  ASSERT_TRUE(inbox);
  EXPECT_EQ((*inbox)["requests"][0]["id"], id);
  ASSERT_TRUE(call("yeslane_request", {{"id", id}}));
  auto answered =
      call("yeslane_decide", {{"id", id}, {"choice", "ok"}, {"comment", ""}, {"confirmed", false}});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(yeslane.decisions().size(), 1u);
  auto revoked = call("yeslane_revoke");
  ASSERT_TRUE(revoked) << revoked.error();
  EXPECT_EQ((*revoked)["enrolled"], false);
}

// The page reads numbers into doubles: an integer a double cannot hold reaches it as the text of
// its digits, and the answer is still signed over the integers the hash covers.
TEST_F(RequestCallsTest, IntegersBeyondADoubleReachThePageWithEveryDigit) {
  ASSERT_TRUE(call("yeslane_enrol", {{"name", "Desk"}, {"enrolCode", nullptr}}));
  json facts = json::parse(
      R"({"amount_cents":9007199254740993,"account":12345678901234567890,"exact":9007199254740991,)"
      R"("owed":-9007199254740993,"parts":[{"n":18446744073709551615}],"note":"9007199254740993"})");
  std::string id = yeslane.add_request({{"facts", facts},
                                        {"title", 9223372036854775807},
                                        {"choices", json::array({{{"id", "ok"}}})}});
  json shown = json::parse(R"({"amount_cents":"9007199254740993","account":"12345678901234567890",)"
                           R"("exact":9007199254740991,"owed":"-9007199254740993",)"
                           R"("parts":[{"n":"18446744073709551615"}],"note":"9007199254740993"})");

  auto inbox = call("yeslane_inbox");
  ASSERT_TRUE(inbox) << inbox.error();
  EXPECT_EQ((*inbox)["requests"][0]["facts"].dump(), shown.dump());
  EXPECT_EQ((*inbox)["requests"][0]["title"], "9223372036854775807");
  EXPECT_EQ((*inbox)["cursor"], 1);
  auto opened = call("yeslane_request", {{"id", id}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["request"]["facts"].dump(), shown.dump());
  EXPECT_EQ((*opened)["request"]["title"], "9223372036854775807");

  auto answered =
      call("yeslane_decide", {{"id", id}, {"choice", "ok"}, {"comment", ""}, {"confirmed", false}});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(yeslane.decisions().size(), 1u);
}

}  // namespace
}  // namespace brindle
