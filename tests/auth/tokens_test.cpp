/*
 * Follows a Quibb token from the server's JSON to the bearer text a caller sends. The first tests
 * cover the pure steps: reading the response, forming the issuer address and computing the expiry.
 * The TokenTest cases then run token_request and bearer_token against a fake HTTP server and a
 * credential store, with kNow as the fixed time that expiries are measured from. Most of them
 * store a credential, ask for a bearer, and check the answer, the number of token requests and
 * what is left in the store. The later ones change the store during a renewal or start several
 * renewals at once.
 */
#include "auth/tokens.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fakes/service_fixture.hpp"
#include "fakes/token_endpoint.hpp"
#include "net/status_line.hpp"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using fakes::FakeResponse;
using fakes::RecordedRequest;

constexpr const char* kExpired = "not signed in: the Quibb sign-in for this organisation expired";

// A null member reads the same as an absent one, while an expires_in of 0 is kept as 0, since the
// two lead to different expiries later. Unknown members are ignored, but a repeated name is
// refused even when it is unknown, as with x.
TEST(ReadTokenResponse, ReadsTheThreeMembersAndIgnoresOthers) {
  struct {
    const char* text;
    std::expected<TokenResponse, std::string> expected;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":60,"scope":"x"})",
       TokenResponse{"a", "r", 60}},
      {R"({"access_token":"a"})", TokenResponse{"a", std::nullopt, std::nullopt}},
      {R"({"access_token":"a","refresh_token":null,"expires_in":null})",
       TokenResponse{"a", std::nullopt, std::nullopt}},
      {" {\"expires_in\":0,\"access_token\":\"a\"}\n", TokenResponse{"a", std::nullopt, 0}},
      {"{}", std::unexpected(std::string("missing field `access_token`"))},
      {R"({"access_token":1})",
       std::unexpected(std::string("invalid type: integer `1`, expected a string"))},
      {R"({"access_token":"a","expires_in":-1})",
       std::unexpected(std::string("invalid value: integer `-1`, expected u64"))},
      {R"({"access_token":"a","expires_in":1.5})",
       std::unexpected(std::string("invalid type: floating point `1.5`, expected u64"))},
      {R"({"access_token":"a","refresh_token":7})",
       std::unexpected(std::string("invalid type: integer `7`, expected a string"))},
      {R"({"access_token":"a","access_token":"b"})",
       std::unexpected(std::string("duplicate field `access_token`"))},
      {R"({"access_token":"a","x":1,"x":2})", std::unexpected(std::string("duplicate field `x`"))},
      {"[]", std::unexpected(std::string("invalid type: sequence, expected struct TokenResponse"))},
  };
  for (const auto& c : cases) EXPECT_EQ(read_token_response(c.text), c.expected) << c.text;

  // The parse error ends up in messages shown to the user, so it must describe the problem without
  // quoting the text, which holds the token.
  auto trailing = read_token_response(R"({"access_token":"secret"} x)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().find("secret"), std::string::npos) << trailing.error();
}

// A stored issuer wins and is kept exactly, trailing slash included. Without one the address is
// built from the organisation and the domain, and a name with a space in it is treated like no
// organisation chosen.
TEST(IssuerBaseUrl, TheSettingAsStoredOrFormedFromTheOrganisation) {
  EXPECT_EQ(issuer_base_url(Settings{.org = "acme", .quibb_domain = "id.example"}),
            "https://acme.id.example/oauth");
  EXPECT_EQ(issuer_base_url(Settings{.org = "", .quibb_issuer = "https://id.example/o/"}),
            "https://id.example/o/");
  EXPECT_EQ(issuer_base_url(Settings{.org = "no org"}),
            std::unexpected(std::string("choose your organisation first")));
}

// With the time at 1000, no lifetime means 1000 + 3600 = 4600, a lifetime of 0 means 1000 and one
// of 30 means 1030. The old refresh token survives only when the response brings no new one.
TEST(CredentialFromToken, KeepsTheOldRefreshTokenAndExpiresAfterAnHourByDefault) {
  EXPECT_EQ(credential_from_token({"a", std::nullopt, std::nullopt}, "old", 1000),
            (QuibbCredential{"a", "old", 4600}));
  EXPECT_EQ(credential_from_token({"a", "new", 0}, "old", 1000),
            (QuibbCredential{"a", "new", 1000}));
  EXPECT_EQ(credential_from_token({"a", std::nullopt, 30}, std::nullopt, 1000),
            (QuibbCredential{"a", std::nullopt, 1030}));
}

TEST(CredentialFromToken, AHugeLifetimeEndsAtTheLastSecondThereIs) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  // The sum must stop at the maximum instead of wrapping: kLast - 999 + 1000 would wrap to 0, an
  // expiry long past. kLast - 1000 reaches the maximum exactly, and kLast - 1001 below ends one
  // short of it, so the clamp does not start too early.
  for (std::uint64_t expires_in : {kLast, kLast - 999, kLast - 1000}) {
    EXPECT_EQ(credential_from_token({"a", std::nullopt, expires_in}, std::nullopt, 1000).expires_at,
              kLast)
        << expires_in;
  }
  EXPECT_EQ(credential_from_token({"a", std::nullopt, kLast - 1001}, std::nullopt, 1000).expires_at,
            kLast - 1);
}

// Adds the shortcuts for a renewal to the service fixture. The access, settings, server and store
// that the tests share come from the base class, so a test changes the next call by changing
// those.
class TokenTest : public fakes::ServiceTest {
 protected:
  BearerResult bearer(bool force = false) { return run(bearer_token(access(), settings, force)); }
  void answer_tokens(FakeResponse response) {
    // The response is captured by value because the handler runs after this function has returned.
    // Calling this again in one test replaces the earlier answer for the same path.
    server.route("POST", "/oauth/token/", [response](const RecordedRequest&) { return response; });
  }
  // Counts since the start of the test, not since the last answer was set, and leaves out requests
  // to other paths.
  std::size_t token_requests() { return server.requests_to("/oauth/token/").size(); }
};

TEST_F(TokenTest, TheTokenRequestPostsTheFormAndNothingElse) {
  answer_tokens(FakeResponse::json(200, R"({"access_token":"a","expires_in":10})"));
  // The refresh token holds a space, a plus and a slash to show the form encoding: the space
  // becomes + and a real + becomes %2B, so the server can tell them apart. The encoded body is 74
  // bytes, the Content-Length expected below.
  const FormPair form[] = {{"grant_type", "refresh_token"},
                           {"refresh_token", "r t+/"},
                           {"client_id", "brindle-desktop"}};
  EXPECT_EQ(run(token_request(access(), settings, form)), (TokenResponse{"a", std::nullopt, 10}));

  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/oauth/token/");
  EXPECT_EQ(sent.body,
            "grant_type=refresh_token&refresh_token=r+t%2B%2F&client_id=brindle-desktop");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Host", "127.0.0.1:" + std::to_string(server.port())},
      {"User-Agent", "BrindleDesktop/0.4.1"},
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Content-Length", "74"},
  };
  // Comparing the whole list fixes the order too and fails on any extra header, such as one an
  // HTTP library adds by itself.
  EXPECT_EQ(sent.headers, headers);
}

TEST_F(TokenTest, TokenRequestFailures) {
  // The status is set only when the server refused with one. A 200 that cannot be read and a
  // dropped connection both leave it empty, which lets a caller tell a refusal from a failure that
  // says nothing about the sign-in.
  struct {
    const char* name;
    FakeResponse response;
    TokenError error;
  } cases[] = {
      {"refused with a page",
       FakeResponse::html(400, " <p>bad grant</p> "),
       {400, "Quibb refused the token request (400 Bad Request): <p>bad grant</p>"}},
      {"unavailable",
       {503, {}, "busy"},
       {503, "Quibb refused the token request (503 Service Unavailable): busy"}},
      {"an empty object",
       FakeResponse::json(200, "{}"),
       {std::nullopt, "Quibb token response unreadable: missing field `access_token`"}},
      {"no answer",
       FakeResponse{.drop_connection = true},
       {std::nullopt, "Quibb token request failed: Empty reply from server"}},
      // A body cut short counts as empty.
      {"refused, cut short",
       {.status = 400, .body = "invalid_grant", .cut_body_at = 3},
       {400, "Quibb refused the token request (400 Bad Request): "}},
  };
  const FormPair form[] = {{"grant_type", "refresh_token"}};
  for (const auto& c : cases) {
    answer_tokens(c.response);
    EXPECT_EQ(run(token_request(access(), settings, form)), std::unexpected(c.error)) << c.name;
  }
}

TEST_F(TokenTest, TheTokenAddressIsTheIssuerWithTokenAddedAsItIs) {
  // The issuer ends in a slash and /token/ is appended without tidying, so the request goes to
  // /oauth//token/. The route below matches only that spelling.
  settings.quibb_issuer = server.url("/oauth/");
  server.route("POST", "/oauth//token/", [](const RecordedRequest&) {
    return FakeResponse::json(200, R"({"access_token":"a"})");
  });
  const FormPair form[] = {{"grant_type", "refresh_token"}};
  EXPECT_TRUE(run(token_request(access(), settings, form)));

  // Plain http is accepted for the fake server on this computer but not for another host. The
  // refusal comes back as a request failure without a status.
  settings.quibb_issuer = "http://id.example/oauth";
  EXPECT_EQ(run(token_request(access(), settings, form)),
            std::unexpected(TokenError{
                std::nullopt,
                "Quibb token request failed: sign-ins travel only over https, or over plain "
                "http to this computer"}));
}

TEST_F(TokenTest, APersonalKeyIsTheBearerAsItIsEvenWhenForced) {
  store(KeyCredential{"vrel_0123456789abcdef"});
  EXPECT_EQ(bearer(), "Bearer vrel_0123456789abcdef");
  // A personal key has nothing to renew, so force changes nothing and no token request is made.
  EXPECT_EQ(bearer(true), "Bearer vrel_0123456789abcdef");
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(TokenTest, WithoutACredentialThereIsNoBearer) {
  EXPECT_EQ(bearer(), std::unexpected(std::string("not signed in")));
  // An empty organisation gives the plain "not signed in" answer too, not the request to choose an
  // organisation that issuer_base_url makes.
  settings.org = "";
  EXPECT_EQ(bearer(), std::unexpected(std::string("not signed in")));
}

TEST_F(TokenTest, AnUnusableStoreIsReported) {
  // Signed in by an earlier run: this one has no vault key in memory yet.
  Vault earlier_run(secrets);
  CredentialCache earlier_cache;
  ASSERT_TRUE(save_credential({dir, earlier_run, earlier_cache}, "acme",
                              KeyCredential{"vrel_0123456789abcdef"}));
  // Set after the save, which needs a working keyring. The fixture's own vault did not take part
  // in that save, so bearer has to go to the keyring for the key and meets the failure.
  secrets.failure = "the keyring is locked";
  EXPECT_EQ(bearer(), std::unexpected(std::string("keychain: the keyring is locked")));
}

TEST_F(TokenTest, ATokenIsRenewedWhenSixtySecondsOrLessRemain) {
  answer_tokens(FakeResponse::json(200, R"({"access_token":"fresh","expires_in":600})"));
  // The limit is inclusive: with 61 seconds left the stored token is used without a request, with
  // 60 it is renewed.
  store(QuibbCredential{"old", "r", kNow + 61});
  EXPECT_EQ(bearer(), "Bearer old");
  EXPECT_EQ(token_requests(), 0u);

  store(QuibbCredential{"old", "r", kNow + 60});
  EXPECT_EQ(bearer(), "Bearer fresh");
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(server.requests().at(0).form(), (std::vector<std::pair<std::string, std::string>>{
                                                {"grant_type", "refresh_token"},
                                                {"refresh_token", "r"},
                                                {"client_id", "brindle-desktop-pkce-client"}}));
  // The response named no refresh token, so "r" is carried over; the new expiry counts from kNow
  // with the 600 seconds given.
  EXPECT_EQ(stored(), std::optional<Credential>(QuibbCredential{"fresh", "r", kNow + 600}));
}

TEST_F(TokenTest, ForceRenewsATokenThatIsNotDue) {
  answer_tokens(FakeResponse::json(200, R"({"access_token":"fresh","refresh_token":"r2"})"));
  // With 3000 seconds left this token would be used as it is, so the renewal below can only come
  // from force.
  store(QuibbCredential{"old", "r", kNow + 3000});
  EXPECT_EQ(bearer(true), "Bearer fresh");
  EXPECT_EQ(stored(), std::optional<Credential>(QuibbCredential{"fresh", "r2", kNow + 3600}));
}

TEST_F(TokenTest, ATokenThatExpiresAtOnceIsRenewedAtTheNextUse) {
  answer_tokens(FakeResponse::json(200, R"({"access_token":"fresh","expires_in":0})"));
  store(QuibbCredential{"old", "r", kNow});
  // The new token already expires at kNow, yet it is handed out once instead of being renewed in a
  // loop. The second call finds it due and asks again; both answers read the same, so the request
  // count is what shows it.
  EXPECT_EQ(bearer(), "Bearer fresh");
  EXPECT_EQ(bearer(), "Bearer fresh");
  EXPECT_EQ(token_requests(), 2u);
}

TEST_F(TokenTest, ATokenThatNeverExpiresIsNotRenewedAgain) {
  // This is the largest 64-bit value, so the expiry is clamped to the maximum. The check for a due
  // token must cope with that as well: if adding 60 seconds wrapped around there, every use would
  // renew.
  answer_tokens(
      FakeResponse::json(200, R"({"access_token":"fresh","expires_in":18446744073709551615})"));
  store(QuibbCredential{"old", "r", kNow});
  EXPECT_EQ(bearer(), "Bearer fresh");
  EXPECT_EQ(bearer(), "Bearer fresh");
  EXPECT_EQ(token_requests(), 1u);
}

TEST_F(TokenTest, TokenRequestsFollowNoRedirectToAnotherHost) {
  // Answers any path with a usable token, so a redirect that was followed would show up as a
  // success as well as in its request list.
  fakes::FakeHttpServer elsewhere(
      [](const RecordedRequest&) { return FakeResponse::json(200, R"({"access_token":"x"})"); });
  const QuibbCredential due{"old", "refresh-secret", kNow};
  // 307 and 308 ask the client to repeat the POST with its body, which would hand the refresh
  // token to the other host. All five are treated as a refusal that keeps the sign-in, unlike a
  // 400 or 401.
  for (unsigned status : {301u, 302u, 303u, 307u, 308u}) {
    SCOPED_TRACE(status);
    // localhost: another host as far as the client can tell
    answer_tokens({.status = status,
                   .headers = {{"Location", "http://localhost:" + std::to_string(elsewhere.port()) +
                                                "/oauth/token/"}}});
    store(due);
    EXPECT_EQ(bearer(), std::unexpected(
                            "could not renew the Quibb sign-in (Quibb refused the token request (" +
                            status_line(status) + "): ); try again in a moment"));
    EXPECT_EQ(stored(), std::optional<Credential>(due));
  }
  // The streamed part is evaluated only when the check fails, so at(0) is not reached while the
  // list is empty.
  EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests().at(0).body;
}

TEST_F(TokenTest, ATokenRequestFollowsARedirectOnItsOwnHost) {
  answer_tokens({.status = 308, .headers = {{"Location", "/oauth/v2/token/"}}});
  server.route("POST", "/oauth/v2/token/", [](const RecordedRequest&) {
    return FakeResponse::json(200, R"({"access_token":"fresh"})");
  });
  store(QuibbCredential{"old", "r", kNow});
  EXPECT_EQ(bearer(), "Bearer fresh");
  // The pair at index 1 is refresh_token, so this shows that the form survived the redirect and
  // the POST was not turned into a request without a body.
  EXPECT_EQ(server.requests_to("/oauth/v2/token/").at(0).form().at(1).second, "r");
}

TEST_F(TokenTest, ADueSignInWithoutRefreshTokenEnds) {
  // With no refresh token there is nothing to ask the server, so the sign-in is deleted at once
  // and no request is sent.
  store(QuibbCredential{"old", std::nullopt, kNow});
  EXPECT_EQ(bearer(), std::unexpected(std::string(kExpired)));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(TokenTest, ARefusedRenewalEndsTheSignInWithOneLineOnStandardError) {
  answer_tokens(FakeResponse::html(400, "<html>invalid_grant</html>"));
  store(QuibbCredential{"old", "r", kNow});
  // Dropping a sign-in logs the reason the user does not see: the caller gets the short expiry
  // message, standard error the server's answer.
  testing::internal::CaptureStderr();
  EXPECT_EQ(bearer(), std::unexpected(std::string(kExpired)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dropping the acme sign-in: Quibb refused the token request (400 Bad Request): "
            "<html>invalid_grant</html>\n");
  EXPECT_EQ(stored(), std::nullopt);

  answer_tokens(FakeResponse::json(401, "{}"));
  store(QuibbCredential{"old", "r", kNow});
  testing::internal::CaptureStderr();
  EXPECT_EQ(bearer(), std::unexpected(std::string(kExpired)));
  // The text is not compared this time, but the capture still has to be ended.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(stored(), std::nullopt);
}

// A busy server or an unreadable answer does not prove that the refresh token is bad. The
// credential must stay as it was, so that a later try can succeed; only 400 and 401 are shown to
// end it.
TEST_F(TokenTest, OtherRenewalFailuresKeepTheSignIn) {
  const QuibbCredential due{"old", "r", kNow};
  struct {
    FakeResponse response;
    std::string message;
  } cases[] = {
      {{503, {}, "busy"},
       "could not renew the Quibb sign-in (Quibb refused the token request (503 Service "
       "Unavailable): busy); try "
       "again in a moment"},
      {FakeResponse::json(200, "{}"),
       "could not renew the Quibb sign-in (Quibb token response unreadable: missing field "
       "`access_token`); try "
       "again in a moment"},
  };
  for (const auto& c : cases) {
    answer_tokens(c.response);
    store(due);
    EXPECT_EQ(bearer(), std::unexpected(c.message));
    EXPECT_EQ(stored(), std::optional<Credential>(due));
  }
}

TEST_F(TokenTest, ARenewalNeverUndoesASignOutMadeMeanwhile) {
  // The handler runs while bearer waits for the answer, which places the sign-out exactly between
  // reading the old credential and saving the new one. The renewal must look at the store again
  // before it saves, or the fresh token would bring the deleted sign-in back.
  server.route("POST", "/oauth/token/", [this](const RecordedRequest&) {
    EXPECT_TRUE(
        delete_credential(credentials(), "acme"));  // signed out while the renewal is under way
    return FakeResponse::json(200, R"({"access_token":"fresh"})");
  });
  store(QuibbCredential{"old", "r", kNow});
  EXPECT_EQ(bearer(), std::unexpected(std::string("not signed in")));
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(TokenTest, ARefusedRenewalNeverUndoesANewSignInMadeMeanwhile) {
  // The opposite case: a 400 normally deletes the credential, but by then the store holds a
  // different one. That one must be kept, and the caller gets it as the bearer instead of an
  // expiry error.
  server.route("POST", "/oauth/token/", [this](const RecordedRequest&) {
    EXPECT_TRUE(save_credential(credentials(), "acme", KeyCredential{"vrel_0123456789abcdef"}));
    return FakeResponse::json(400, "{}");
  });
  store(QuibbCredential{"old", "r", kNow});
  EXPECT_EQ(bearer(), "Bearer vrel_0123456789abcdef");
  EXPECT_EQ(stored(), std::optional<Credential>(KeyCredential{"vrel_0123456789abcdef"}));
}

TEST_F(TokenTest, CallsThatFindTheSameSignInDueRenewItOnce) {
  fakes::FakeTokenEndpoint identity("refresh-0");
  identity.delay = 200ms;  // long enough for every call to find the old token due
  server.route("POST", "/oauth/token/", identity.handler());
  store(QuibbCredential{"access-0", "refresh-0", kNow + 10});

  std::vector<std::future<BearerResult>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [this] { return bearer(); }));
  for (auto& call : calls) EXPECT_EQ(call.get(), "Bearer access-1");

  EXPECT_EQ(identity.grants(), 1);
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(stored(),
            std::optional<Credential>(QuibbCredential{"access-1", "refresh-1", kNow + 3600}));
  // The rotated refresh token is the one kept, so the next renewal still works.
  EXPECT_EQ(bearer(true), "Bearer access-2");
}

TEST_F(TokenTest, TheApprovalsTokenIsTheBareAccessTokenOfAnOrganisationSignIn) {
  EXPECT_EQ(run(yeslane_token(access(), settings, false)),
            std::unexpected(std::string("not signed in")));
  store(KeyCredential{"vrel_0123456789abcdef"});
  EXPECT_EQ(run(yeslane_token(access(), settings, false)),
            std::unexpected(std::string(
                "approvals need your organization's Quibb sign-in; a personal Brindlewick key "
                "cannot approve. Sign out and sign in with Quibb.")));
  // An hour is left, so no renewal is involved and the stored token comes back without the "Bearer
  // " prefix.
  store(QuibbCredential{"access-0", "r", kNow + 3600});
  EXPECT_EQ(run(yeslane_token(access(), settings, false)), "access-0");
}

}  // namespace
}  // namespace brindle
