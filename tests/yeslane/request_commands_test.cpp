/*
 * Runs the opening and answering of approval requests against a fake service and checks which copy
 * gets signed, when nothing may be sent and what the page is given. RequestCommandsTest calls the
 * commands directly: a successful open puts a checked copy into the shared VerifiedRequests, and
 * decide names one of those copies by its content hash, so an answer that should succeed needs an
 * open first. RequestCallsTest sends the same steps through the dispatcher by command name, where
 * wide integers come back as text. The last two tests hand JSON text straight to the functions,
 * with no server.
 */
#include "yeslane/request_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <chrono>
#include <map>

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

  // The ids of the two choices equal their effects, so a test can write "approve" or "reject" for
  // both. Impact is null unless a test passes one, and a null impact needs no confirming click.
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
  // The hash is noted only after a successful open. A refused one leaves shown as it was, so a
  // later decide names the last copy that did open.
  std::expected<json, std::string> open(const std::string& id) {
    auto opened = run(open_request(access(), settings, verified, id));
    if (opened) shown[id] = (*opened)["request"]["content_hash"];
    return opened;
  }
  // The answer as the page sends it for the copy it drew last.
  std::expected<json, std::string> decide(const std::string& id, std::string choice,
                                          std::string comment = "", bool confirmed = false) {
    // operator[] adds an empty string for an id that was never opened. The call then still reaches
    // decide_request, so a test can get its refusal for a request without a kept copy.
    return decide_copy(id, shown[id], std::move(choice), std::move(comment), confirmed);
  }
  std::expected<json, std::string> decide_copy(const std::string& id, std::string content_hash,
                                               std::string choice, std::string comment = "",
                                               bool confirmed = false) {
    return run(decide_request(
        access(), settings, verified,
        {id, std::move(choice), std::move(comment), confirmed, std::move(content_hash)},
        now.load()));
  }
  // Matches by substring: "inbox/" plus an id counts both the fetch of that request and the post
  // to its decide path, while plain "inbox" also counts listings.
  std::size_t calls_to(std::string_view path_part) {
    std::size_t count = 0;
    for (const auto& request : api_requests()) {
      if (request.path().find(path_part) != std::string::npos) ++count;
    }
    return count;
  }

  VerifiedRequests verified;
  std::map<std::string, std::string> shown;  // the content hash of the copy opened last, by id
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
  // 1700000000 seconds after the Unix epoch, written as UTC. It comes from the fixture's clock,
  // which decide_copy passes on.
  EXPECT_EQ(decisions[0]["decision"]["signed_at"], "2023-11-14T22:13:20Z");

  // The kept copy went with the answer.
  EXPECT_EQ(decide(id, "approve"),
            std::unexpected(std::string("open the request before answering it")));
}

TEST_F(RequestCommandsTest, RefusesABadIdBeforeAskingTheService) {
  std::string id = add_request();
  std::string upper = id;
  for (char& c : upper) c = std::toupper(c);
  // Each is one step from a good id: wrong case, wrapped in braces, one character short. The id
  // becomes part of the request path, so its form is checked before a call is made.
  for (const std::string& bad : {upper, "{" + id + "}", id.substr(1)}) {
    EXPECT_EQ(open(bad), std::unexpected(std::string("bad request id"))) << bad;
  }
  EXPECT_EQ(calls_to("inbox"), 0u);
}

TEST_F(RequestCommandsTest, ShowsOnlyTheAskedRequestMatchingItsHash) {
  std::string id = add_request();
  std::string other = add_request();
  // The served request has its own right hash, so only the comparison with the asked id can refuse
  // it.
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
  // Changes one digit and keeps the length: a leading 'a' becomes 'b' and anything else becomes
  // 'a', so the result differs for every original.
  hash[0] = hash[0] == 'a' ? 'b' : 'a';
  yeslane.change_request(id, "content_hash", hash);
  EXPECT_EQ(open(id), std::unexpected(mismatch));
  // A request without a hash must fail like one with a wrong hash; otherwise leaving the member
  // out would skip the check.
  json without_hash = yeslane.request(id);
  without_hash.erase("content_hash");
  yeslane.answer_next(FakeResponse::json(200, json{{"request", without_hash}}.dump()));
  EXPECT_EQ(open(id), std::unexpected(mismatch));
  // The right hash goes back first, so the new title is the only thing left that can cause the
  // mismatch.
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
  // The text joins the message from the body and the HTTP status. This failure does not drop the
  // copy, so the second decide needs no new open.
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
  // HTTP clients may resend by themselves when a reused connection closes before a byte of the
  // answer arrives; the connection left by the open sets up that case for the post.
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
  // The changed request gets its right new hash, so the service holds a consistent version. The
  // 403 then shows that the signature was made over the old copy; had decide fetched again, it
  // would have signed the new one.
  yeslane.change_request(id, "content_hash",
                         *fakes::FakeYeslane::content_hash(yeslane.request(id)));
  auto answered = decide(id, "approve");
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error(), "Yeslane: the signature does not verify (403 bad_signature)");
  EXPECT_EQ(calls_to("inbox/" + id), 2u);  // the open and the post, no second fetch
}

// Two fetches of one id answered with two versions, each with its own right hash: each fetch
// keeps its own copy, and the answer is signed over the copy whose hash the page names or over
// none.
TEST_F(RequestCommandsTest, EachFetchedVersionIsSignedOnlyUnderItsOwnHash) {
  const std::string not_the_copy =
      "the request on screen is not the copy this device checked; open it again (nothing was "
      "signed)";
  // Both versions offer the same choice ids with opposite effects: "go" approves the deploy but
  // rejects the harmless command. Signing the wrong copy would therefore turn the person's answer
  // around.
  fakes::FakeYeslaneVersion deploy{
      {{"command", "make deploy"},
       {"choices", json::array({{{"id", "go"}, {"effect", "approve"}},
                                {{"id", "no"}, {"effect", "reject"}}})}}};
  fakes::FakeYeslaneVersion harmless{
      {{"command", "echo harmless"},
       {"choices", json::array({{{"id", "go"}, {"effect", "reject"}},
                                {{"id", "no"}, {"effect", "approve"}}})}}};
  // Answers once for the copy fetched first and once for the one fetched second, so keeping only
  // the first or only the newest copy would fail one round.
  for (std::size_t drawn : {0U, 1U}) {
    std::string id = add_request();
    auto hashes = yeslane.queue_versions(id, {deploy, harmless});
    ASSERT_TRUE(hashes);
    auto first = open(id);
    auto second = open(id);
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["request"]["command"], "make deploy");
    EXPECT_EQ((*second)["request"]["command"], "echo harmless");
    std::size_t decided = yeslane.decisions().size();

    // A well-formed hash that no copy has and an empty hash are both refused. Neither falls back
    // to a kept copy, and neither drops the copies, as the answer below still works.
    EXPECT_EQ(decide_copy(id, std::string(64, 'a'), "go"), std::unexpected(not_the_copy));
    EXPECT_EQ(decide_copy(id, "", "go"), std::unexpected(not_the_copy));
    EXPECT_EQ(yeslane.decisions().size(), decided);

    auto answered = decide_copy(id, hashes->at(drawn), "go");
    ASSERT_TRUE(answered) << answered.error();
    auto decisions = yeslane.decisions();
    ASSERT_EQ(decisions.size(), decided + 1);
    EXPECT_EQ(decisions.back()["content_hash"], hashes->at(drawn));
    // Every copy of the id went with the answer.
    EXPECT_EQ(decide_copy(id, hashes->at(1 - drawn), "go"),
              std::unexpected(std::string("open the request before answering it")));
  }
}

// A fetch answered late, while a second fetch of the id is answered at once: whichever answer
// comes last, each keeps its own copy, and the answer signs the one the page names.
TEST_F(RequestCommandsTest, ALateAnswerToAnEarlierFetchReplacesNoCopy) {
  std::string id = add_request();
  json choices = json::array({{{"id", "go"}, {"effect", "approve"}}});
  fakes::FakeYeslaneVersion late{{{"command", "make deploy"}, {"choices", choices}},
                                 std::chrono::milliseconds(300)};
  fakes::FakeYeslaneVersion at_once{{{"command", "echo harmless"}, {"choices", choices}}};
  auto hashes = yeslane.queue_versions(id, {late, at_once});
  ASSERT_TRUE(hashes);
  auto earlier = asio::co_spawn(runtime.executor(), open_request(access(), settings, verified, id),
                                asio::use_future);
  auto later = open(id);
  // Collected before the assertion below can leave the test: the coroutine works with the
  // fixture's members, and a future from use_future does not wait for it when destroyed.
  auto first = earlier.get();
  ASSERT_TRUE(first && later);
  // Compares the hashes with each other and not with a fixed order, since either fetch may reach
  // the server first.
  EXPECT_NE((*first)["request"]["content_hash"], (*later)["request"]["content_hash"]);

  auto answered = decide_copy(id, hashes->at(0), "go");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(yeslane.decisions().at(0)["content_hash"], hashes->at(0));
}

TEST_F(RequestCommandsTest, HighImpactApprovalNeedsTheConfirmingClick) {
  std::string id = add_request({{"level", "critical"}});
  ASSERT_TRUE(open(id));
  EXPECT_EQ(decide(id, "approve"),
            std::unexpected(std::string(
                "approving this needs the second, confirming click; nothing was signed")));
  EXPECT_TRUE(yeslane.decisions().empty());
  // The refusal left the copy in place, so the same answer with confirmed set goes through without
  // a new open.
  EXPECT_TRUE(decide(id, "approve", "", true));
}

TEST_F(RequestCommandsTest, BeyondTwoHundredKeptTheMapStartsOver) {
  std::string first = add_request();
  ASSERT_TRUE(open(first));
  for (int i = 1; i <= 200; ++i) {
    verified.keep("kept-" + std::to_string(i), "hash", json::object());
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
  // One round fewer than in the test above: 1 + 199 = 200. The limit is checked before the new
  // copy goes in and 200 is not over it, so first survives and the map may hold 201.
  for (int i = 1; i < 200; ++i) {
    verified.keep("kept-" + std::to_string(i), "hash", json::object());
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
  // A new, empty cache, so the device's secret cannot come from memory and the locked store has to
  // be asked.
  CredentialCache locked_cache;
  // Same directory as the enrolled device, so the enrolment is there and only the keyring fails.
  // An answer of "not enrolled" would send the person to enrol a second time.
  ServiceAccess locked_access{
      *http, runtime.blocking_pool(), {dir, locked_vault, locked_cache}, locks};
  EXPECT_EQ(run(decide_request(locked_access, settings, verified,
                               {id, "reject", "", false, shown[id]}, kNow)),
            std::unexpected(std::string("keychain: the keyring is locked")));
  EXPECT_TRUE(yeslane.decisions().empty());
}

TEST_F(RequestCommandsTest, AnsweringNeedsTheDeviceOfThisServer) {
  std::string id = add_request();
  ASSERT_TRUE(open(id));
  Settings elsewhere = settings;
  // Same host and port with another path: the enrolment belongs to the whole address, so this
  // counts as a different server.
  elsewhere.yeslane_url = server.url("/other");
  EXPECT_EQ(run(decide_request(access(), elsewhere, verified, {id, "reject", "", false, shown[id]},
                               kNow)),
            std::unexpected(std::string("this device is not enrolled with this server")));
  elsewhere.yeslane_url = "ftp://x";
  EXPECT_EQ(run(decide_request(access(), elsewhere, verified, {id, "reject", "", false, shown[id]},
                               kNow)),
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
  ServiceAccess over_tls{*client, runtime.blocking_pool(), credentials(), locks,
                         [this] { return now.load(); }};
  // SetUp enrolled the device with the plain server, and that enrolment does not hold for this
  // address, so the device is enrolled again.
  settings.yeslane_url = tls.url("/");
  auto enrolled = run(enrol_device(over_tls, settings, "Desk", std::nullopt));
  ASSERT_TRUE(enrolled) << enrolled.error();
  EXPECT_EQ(enrolled->status, "trusted");
  std::string id = secure.add_request({{"choices", json::array({{{"id", "reject"}}})}});
  auto opened = run(open_request(over_tls, settings, verified, id));
  ASSERT_TRUE(opened) << opened.error();
  std::string hash = (*opened)["request"]["content_hash"];
  auto answered =
      run(decide_request(over_tls, settings, verified, {id, "reject", "", false, hash}, kNow));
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
  auto opened = call("yeslane_request", {{"id", id}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["wide_integers"], json::array());
  json decision = {{"id", id}, {"choice", "ok"}, {"comment", ""}, {"confirmed", false}};
  EXPECT_FALSE(call("yeslane_decide", decision));  // the drawn copy's hash is required
  decision["content_hash"] = (*opened)["request"]["content_hash"];
  auto answered = call("yeslane_decide", decision);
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
  // 9007199254740991 is 2^53 - 1, the largest integer that stays a number here. 9007199254740993
  // is 2^53 + 1, which a double would round to 9007199254740992. The account needs an unsigned
  // 64-bit integer, and 18446744073709551615 is the largest of those. The note is a text from the
  // start and must not be listed as a rewritten number.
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
  // Compared as dumped text because nlohmann treats 1 and 1.0 as equal; the text also tells an
  // integer from a float.
  EXPECT_EQ((*inbox)["requests"][0]["facts"].dump(), shown.dump());
  EXPECT_EQ((*inbox)["requests"][0]["title"], "9223372036854775807");
  EXPECT_EQ((*inbox)["cursor"], 1);
  auto opened = call("yeslane_request", {{"id", id}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["request"]["facts"].dump(), shown.dump());
  EXPECT_EQ((*opened)["request"]["title"], "9223372036854775807");
  // Names the members that were rewritten, with array positions as numbers, so they can be told
  // from a real text such as note. The keys come in sorted order, as nlohmann's json keeps them.
  EXPECT_EQ((*opened)["wide_integers"],
            json::parse(R"([["facts","account"],["facts","amount_cents"],["facts","owed"],)"
                        R"(["facts","parts",0,"n"],["title"]])"));

  // The page sends back an id and a hash, not the request, so the texts made for it never enter
  // what is signed.
  auto answered = call("yeslane_decide", {{"id", id},
                                          {"choice", "ok"},
                                          {"comment", ""},
                                          {"confirmed", false},
                                          {"content_hash", yeslane.request(id)["content_hash"]}});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(yeslane.decisions().size(), 1u);
}

// One request that cannot be read is listed with its reason; the others are shown.
TEST_F(RequestCallsTest, ARequestThatCannotBeReadHidesNoOther) {
  json first = yeslane.request(yeslane.add_request({{"facts", {{"n", 9007199254740993}}}}));
  json second = yeslane.request(yeslane.add_request({{"title", "Second"}}));
  std::string broken = R"({"id":"0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b","title":"\ud800"})";
  yeslane.answer_next(FakeResponse::json(200, R"({"cursor":3,"requests":[)" + first.dump() + "," +
                                                  broken + "," + second.dump() + "]}"));
  auto inbox = call("yeslane_inbox");
  ASSERT_TRUE(inbox) << inbox.error();
  first["facts"]["n"] = "9007199254740993";
  EXPECT_EQ((*inbox)["requests"], json::array({first, second}));
  // Column 61 is counted inside this request's own text: the id member ends at 44, the title's
  // opening quote is at 54, the escape takes 55 to 60, and the closing quote at 61 stands where
  // the second half was expected. The id is still found, so the entry can be named.
  json unreadable = {{"id", "0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b"},
                     {"reason",
                      "it is not JSON (parse error at line 1, column 61: syntax error while "
                      "parsing value - invalid string: surrogate U+D800..U+DBFF must be followed "
                      "by U+DC00..U+DFFF)"}};
  EXPECT_EQ((*inbox)["unreadable"], json::array({unreadable}));
  EXPECT_EQ((*inbox)["cursor"], 3);

  yeslane.answer_next(FakeResponse::html(200, "<html>"));
  EXPECT_FALSE(call("yeslane_inbox"));
}

TEST(WideIntegers, EachBecomesItsDigitsAndNamesItsKeyPath) {
  struct Case {
    std::string_view request;
    std::string_view page;
    std::string_view paths;
  };
  // The bound is 2^53 - 1 on both sides. 2^53 itself becomes text although a double holds it,
  // because 2^53 + 1 would round to the same double. In a path, keys are texts and array positions
  // are numbers, so ["facts","ids",2,0] is the first entry of the array at position 2. A bare
  // number has the empty path, so [[]] means one rewrite at the top and [] means none.
  const Case cases[] = {
      {R"({"a":9007199254740991,"b":-9007199254740991})",
       R"({"a":9007199254740991,"b":-9007199254740991})", "[]"},
      {R"({"a":9007199254740992})", R"({"a":"9007199254740992"})", R"([["a"]])"},
      {R"({"facts":{"ids":[1,9007199254740993,[18446744073709551615,-9223372036854775808]]}})",
       R"({"facts":{"ids":[1,"9007199254740993",["18446744073709551615","-9223372036854775808"]]}})",
       R"([["facts","ids",1],["facts","ids",2,0],["facts","ids",2,1]])"},
      {R"([-9007199254740993,{"":12345678901234567890}])",
       R"(["-9007199254740993",{"":"12345678901234567890"}])", R"([[0],[1,""]])"},
      // Texts of digits and floats stay as they are.
      {R"({"a":"9007199254740993","b":1.5e300})", R"({"a":"9007199254740993","b":1.5e300})", "[]"},
      {"18446744073709551615", R"("18446744073709551615")", "[[]]"},
  };
  for (const auto& [request, page, paths] : cases) {
    json value = json::parse(request);
    // This call rewrites value in place, so it has to come before the comparison with page.
    EXPECT_EQ(write_wide_integers_as_text(value), json::parse(paths)) << request;
    EXPECT_EQ(value, json::parse(page)) << request;
  }
}

constexpr std::string_view kOpenedId = "0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b";

// A reply to GET inbox/{id} whose request has these facts and further members, and no hash.
std::string reply_with(std::string_view facts, std::string_view further = "") {
  // Built as text, since nlohmann's json would turn integers wider than 64 bits into doubles and
  // lose how they were written. The further part is pasted in after facts as it is, so it has to
  // start with its own comma.
  return R"({"request":{"id":")" + std::string(kOpenedId) +
         R"(","source":null,"source_ref":null,"kind":null,"title":null,"summary":null,)"
         R"("detail":null,"command":null,"diff":null,"impact":null,"context":null,)"
         R"("choices":null,"expires_at":null,"facts":)" +
         std::string(facts) + std::string(further) + "}}";
}

TEST(OpenedRequest, ARefusalNamesWhatIsWrong) {
  // 18446744073709551616 is 2^64 and -9223372036854775809 is -2^63 - 1, each one step outside what
  // 64 bits hold. The JSON library parses both into doubles, so they must be told from floats by
  // their written form.
  const std::string wide = "an integer wider than 64 bits in a request; the protocol forbids them";
  // The way a number is written decides: 1e20 and 100000000000000000000.0 count as floats although
  // their values are whole.
  const std::string real_float = "a float in a request; the protocol forbids them";
  const std::string unhashed =
      "this request does not match its own content hash, so it is not shown and cannot be "
      "answered";
  const std::string not_json = "Yeslane's answer cannot be read: it is not JSON (parse error at ";
  // The score cases show which members count. A wide integer in score gives the hash refusal and
  // not the integer one, so score is not looked at, and with 99999999999999999999 in facts and 0.5
  // in score the integer decides. Inside facts a float wins over a wide integer, even when it
  // comes second, as in [99999999999999999999,0.5]. substr(11) cuts the 11 characters of
  // {"request":, so the byte-order mark stands at column 12.
  const std::pair<std::string, std::string> cases[] = {
      {reply_with("18446744073709551616"), wide},
      {reply_with("-9223372036854775809"), wide},
      {reply_with(R"([1,{"n":123456789012345678901234567890}])"), wide},
      {reply_with("99999999999999999999", R"(,"score":0.5)"), wide},
      {reply_with("1.5"), real_float},
      {reply_with("1e20"), real_float},
      {reply_with("100000000000000000000.0"), real_float},
      {reply_with("[99999999999999999999,0.5]"), real_float},
      {reply_with("0.5", R"(,"score":99999999999999999999)"), real_float},
      {reply_with("1", R"(,"score":99999999999999999999)"), unhashed},
      // A byte-order mark inside the reply.
      {R"({"request":)" + std::string("\xEF\xBB\xBF") + reply_with("1").substr(11),
       not_json + "line 1, column 12: syntax error while parsing value - invalid literal)"},
      {"", not_json + "line 1, column 1: syntax error while parsing value - unexpected end of "
                      "input; expected '[', '{', or a literal)"},
      {reply_with("1e400"), "Yeslane's answer cannot be read: it is not JSON (number overflow)"},
      {R"({"request":{"id":"0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6c"}})",
       "Yeslane answered with a different request; it is not shown"},
  };
  for (const auto& [reply, refusal] : cases) {
    auto opened = read_opened_request(reply, std::string(kOpenedId));
    ASSERT_FALSE(opened) << reply;
    EXPECT_EQ(opened.error(), refusal) << reply;
  }
}

}  // namespace
}  // namespace brindle
