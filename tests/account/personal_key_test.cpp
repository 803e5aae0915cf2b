/*
 * Checks how a personal key becomes the stored sign-in, and the sentence in which a refusal is
 * told. The fixture puts a fake backlog service behind the app; most tests run auth_use_key
 * against it and compare the reply, the stored credential and the requests that reached
 * /app/api/auth/me/. The key goes there as a bearer token before it is stored, so a test picks
 * acceptance, refusal or another failure by routing its own answer to that address.
 */
#include "account/personal_key.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "fakes/fake_backlog.hpp"
#include "fakes/held_desk_loop.hpp"
#include "fakes/service_fixture.hpp"

namespace brindle {
namespace {

using fakes::FakeResponse;
using fakes::kFakePersonalKey;
using fakes::RecordedRequest;

// The label is trimmed, and a blank one becomes "This organisation". The detail counts only when
// it is a string with text in an object: "  Key revoked.  " is trimmed and follows a colon, while
// " ", 5 and an array leave the sentence without a reason. A 404 or a network failure is no
// refusal and gives no text, even with a usable detail.
TEST(RefusalText, TheSentenceForA401Or403) {
  const json reason = {{"detail", "  Key revoked.  "}};
  struct {
    ApiError error;
    std::string label;
    std::optional<std::string> text;
  } cases[] = {
      {{ApiErrorKind::Http, 401, "m", reason},
       "Acme Ltd",
       "Brindlewick doesn't accept this sign-in for Acme Ltd: Key revoked. You were signed out."},
      {{ApiErrorKind::Http, 403, "m", std::nullopt},
       " acme ",
       "Brindlewick doesn't accept this sign-in for acme. You were signed out."},
      {{ApiErrorKind::Http, 401, "m", std::nullopt},
       "   ",
       "Brindlewick doesn't accept this sign-in for This organisation. You were signed out."},
      {{ApiErrorKind::Http, 401, "m", json{{"detail", " "}}},
       "acme",
       "Brindlewick doesn't accept this sign-in for acme. You were signed out."},
      {{ApiErrorKind::Http, 401, "m", json{{"detail", 5}}},
       "acme",
       "Brindlewick doesn't accept this sign-in for acme. You were signed out."},
      {{ApiErrorKind::Http, 401, "m", json::array({"detail"})},
       "acme",
       "Brindlewick doesn't accept this sign-in for acme. You were signed out."},
      {{ApiErrorKind::Http, 404, "m", reason}, "acme", std::nullopt},
      {{ApiErrorKind::Network, 0, "m", std::nullopt}, "acme", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal_text(c.error, c.label), c.text) << c.error.status << " " << c.label;
}

class UseKey : public fakes::AppTest {
 protected:
  // The base set-up has to come first; the fake backlog's routes are then the defaults, and a test
  // that routes the same address later overrides them.
  void SetUp() override {
    AppTest::SetUp();
    fakes::serve_fake_backlog(server);
  }
  fakes::PageResult use_key(const std::string& key) { return call("auth_use_key", {{"key", key}}); }
  std::string auth_kind() { return (*call("auth_status"))["kind"].get<std::string>(); }
  // Counts the trials of a credential, so a test can tell one check from none or from a repeat.
  std::size_t checks() { return server.requests_to("/app/api/auth/me/").size(); }
};

// The spaces and the newline around the key must be gone in both places it ends up: the stored
// credential and the Authorization header.
TEST_F(UseKey, AnAcceptedKeyIsStoredTrimmed) {
  EXPECT_EQ(use_key("  " + std::string(kFakePersonalKey) + "\n"), Answer(nullptr));
  EXPECT_EQ(stored(), std::optional<Credential>(KeyCredential{std::string(kFakePersonalKey)}));
  EXPECT_EQ(auth_kind(), "key");
  ASSERT_EQ(checks(), 1u);
  EXPECT_EQ(server.requests().at(0).header("Authorization"),
            "Bearer " + std::string(kFakePersonalKey));

  // Answers 200 only when an Authorization header is present, so the reply shows that a later
  // api_get carries a credential without being given one.
  server.route("GET", "/app/api/dashboard/", [](const RecordedRequest& request) {
    return FakeResponse::json(request.header("Authorization").empty() ? 401 : 200, R"({"open":3})");
  });
  EXPECT_EQ(call("api_get", {{"path", "/api/dashboard/"}}), Answer::parse(R"({"open":3})"));
}

// The inner block ends the first held loop before the second is made, so a wake seen by the second
// belongs to the accepted key alone.
TEST_F(UseKey, OnlyAnAcceptedKeyWakesTheDesk) {
  {
    fakes::HeldDeskLoop desk(*app);
    EXPECT_EQ(app->call_beside_held_loops("auth_use_key", {{"key", "vrel_not_the_right_key_0"}}),
              std::unexpected(
                  Answer("Brindlewick doesn't accept this sign-in for acme: Invalid API key.")));
    EXPECT_FALSE(desk.woken());
  }
  fakes::HeldDeskLoop desk(*app);
  EXPECT_EQ(app->call_beside_held_loops("auth_use_key", {{"key", std::string(kFakePersonalKey)}}),
            Answer(nullptr));
  EXPECT_TRUE(desk.woken());
}

TEST_F(UseKey, ARefusedKeyPutsBackTheSignInThatWasStored) {
  // The expiry is in Unix seconds and falls in the year 2096, so this sign-in is far from expired.
  const QuibbCredential sign_in{"access-0", "refresh-0", 4'000'000'000};
  store(sign_in);
  // Unlike the sentences of refusal_text above, this one does not end in "You were signed out.":
  // the earlier sign-in still stands.
  EXPECT_EQ(use_key("vrel_not_the_right_key_0"),
            std::unexpected(
                Answer("Brindlewick doesn't accept this sign-in for acme: Invalid API key.")));
  EXPECT_EQ(stored(), std::optional<Credential>(sign_in));
  EXPECT_EQ(checks(), 1u);
}

// A kill while the check is out must find the sign-in that was kept: the key under trial is the
// check's credential, and only the service's acceptance stores it.
TEST_F(UseKey, NothingIsStoredWhileTheKeyIsChecked) {
  const std::string key(kFakePersonalKey);
  const Credential kept = KeyCredential{"vrel_the_old_key_00000"};
  const auto file = dir / "data" / "credentials" / "acme.bin";
  // Only the 200 replaces the kept key; a refusal (401) and a failing service (503) both leave it.
  struct {
    unsigned status;
    Credential after;
  } cases[] = {{200, KeyCredential{key}}, {401, kept}, {503, kept}};
  for (const auto& c : cases) {
    store(kept);
    const std::string kept_bytes = read_bytes(file);
    // The handler is run by the fake server while the test waits for the reply, so both sides take
    // this lock around the two lists.
    std::mutex mutex;
    std::vector<std::optional<Credential>> stored_during_check;
    std::vector<std::string> bearers;
    // Reads the store in the middle of the check, the one moment at which a key written too early
    // and taken back afterwards would show.
    server.route("GET", "/app/api/auth/me/", [&](const RecordedRequest& request) {
      std::lock_guard lock(mutex);
      stored_during_check.push_back(stored());
      bearers.push_back(request.header("Authorization"));
      return FakeResponse::json(c.status, R"({"detail":"Invalid API key."})");
    });

    EXPECT_EQ(use_key(key).has_value(), c.status == 200) << c.status;
    std::lock_guard lock(mutex);
    // The list must hold exactly one entry, which also proves that the check went out once, with
    // no second try after the 401 or the 503.
    EXPECT_EQ(stored_during_check, std::vector<std::optional<Credential>>{kept}) << c.status;
    EXPECT_EQ(bearers, std::vector<std::string>{"Bearer " + key}) << c.status;
    EXPECT_EQ(stored(), std::optional<Credential>(c.after)) << c.status;
    // A refusal does not even write the file again.
    if (c.status != 200) EXPECT_EQ(read_bytes(file), kept_bytes) << c.status;
  }
}

// The empty object has no detail, so the sentence ends after the label, and the label is the
// organisation's name rather than its short form "acme".
TEST_F(UseKey, ARefusedKeyLeavesNoFileWhenThereWasNone) {
  change_settings([](Settings& settings) { settings.org_name = "Acme Ltd"; });
  server.route("GET", "/app/api/auth/me/",
               [](const RecordedRequest&) { return FakeResponse::json(403, "{}"); });
  EXPECT_EQ(use_key(std::string(kFakePersonalKey)),
            std::unexpected(Answer("Brindlewick doesn't accept this sign-in for Acme Ltd.")));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(auth_kind(), "none");
}

// A 404 says nothing about the key, so the reply is the service's status and body instead of the
// refusal sentence, and the old key stays.
TEST_F(UseKey, OtherFailuresOfTheCheckAreTheirOwnMessages) {
  store(KeyCredential{"vrel_the_old_key_00000"});
  server.route("GET", "/app/api/auth/me/",
               [](const RecordedRequest&) { return FakeResponse::html(404, "nope"); });
  EXPECT_EQ(use_key(std::string(kFakePersonalKey)),
            std::unexpected(Answer("Brindlewick said 404 Not Found: nope")));
  EXPECT_EQ(stored(), std::optional<Credential>(KeyCredential{"vrel_the_old_key_00000"}));
}

TEST_F(UseKey, AKeyOfTheWrongFormIsNotTried) {
  const std::string wrong_form = "that does not look like a personal Brindlewick key (vrel_\u2026)";
  // In turn: 19 bytes, one short of the twenty needed; a prefix in capitals; twenty bytes without
  // the prefix; and a key that is only 10 bytes once trimmed.
  for (std::string key : {"vrel_" + std::string(14, 'a'), "VREL_" + std::string(20, 'a'),
                          std::string(20, 'a'), std::string("  vrel_short  ")}) {
    EXPECT_EQ(use_key(key), std::unexpected(Answer(wrong_form))) << key;
  }
  // The form is judged before anything is sent, so a mistyped text never leaves the computer.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(stored(), std::nullopt);

  // Twenty bytes are enough to be tried.
  EXPECT_EQ(use_key("vrel_" + std::string(15, 'a')),
            std::unexpected(
                Answer("Brindlewick doesn't accept this sign-in for acme: Invalid API key.")));
  EXPECT_EQ(checks(), 1u);
}

TEST_F(UseKey, NeedsAnOrganisationAndAUsableStore) {
  // Organisation and address are both empty here, and the reply names the organisation.
  change_settings([](Settings& settings) {
    settings.org = "";
    settings.vrel_base_url = "";
  });
  EXPECT_EQ(use_key(std::string(kFakePersonalKey)),
            std::unexpected(Answer("choose your organisation first")));

  // Organisation and address are usable again, so the store is the only thing left that can fail.
  change_settings([this](Settings& settings) {
    settings.org = "acme";
    settings.vrel_base_url = server.url("/app");
  });
  app->secrets->failure = "the keyring is locked";
  EXPECT_EQ(use_key(std::string(kFakePersonalKey)),
            std::unexpected(Answer("keychain: the keyring is locked")));
  // An unusable store is noticed before the key is sent; otherwise the service could accept a key
  // that cannot be kept.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UseKey, SigningOutTwiceRepliesNullBothTimes) {
  ASSERT_EQ(use_key(std::string(kFakePersonalKey)), Answer(nullptr));
  EXPECT_EQ(call("auth_sign_out"), Answer(nullptr));
  // Nothing is stored any more at this point, and that counts as success, not as an error.
  EXPECT_EQ(call("auth_sign_out"), Answer(nullptr));
  EXPECT_EQ(auth_kind(), "none");
}

}  // namespace
}  // namespace brindle
