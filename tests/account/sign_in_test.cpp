/*
 * Drives whole browser sign-ins against a fake identity service and a fake backlog on one server.
 * The sign-in runs on the application's runtime, listens on a loopback port and hands its
 * authorization address to TestBrowser; the test thread follows that address, and the redirect
 * brings the code to the listener. The code is then exchanged for tokens, which are stored and
 * tried at /app/api/auth/me/. Two futures keep the threads in step, the browser's address and the
 * sign-in's result, and tests wait for the result before they look at the store or bind the port
 * again.
 */
#include "account/sign_in.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <future>
#include <mutex>
#include <regex>

#include "fakes/service_fixture.hpp"
#include "fakes/token_endpoint.hpp"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using fakes::FakeResponse;
using fakes::RecordedRequest;
using SignInResult = std::expected<void, std::string>;
using tcp = asio::ip::tcp;

// A port that was free a moment ago: the redirect address names the port, so the sign-in
// cannot be left to pick one.
std::uint16_t free_port() {
  // Binding to port 0 has the system choose a free port; the probe closes on return, which leaves
  // the number for the sign-in to bind.
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// Whether the next sign-in could listen on `port`.
bool can_bind(std::uint16_t port) {
  asio::io_context io;
  // The listener is a temporary that is gone at the end of this statement, so asking does not keep
  // the port taken.
  return SignInListener::bind(io.get_executor(), port).has_value();
}

// The person's browser. The sign-in hands it the authorization address; the test then has it
// follow that address to the identity service, which sends it on to the loopback redirect.
class TestBrowser {
 public:
  LinkOpener opener() {
    // The opener holds the shared state itself, so it and every copy of the browser, such as the
    // one the sign-in's coroutine owns, report to the same address.
    return [shared = shared_](const std::string& url) -> std::expected<void, std::string> {
      // A failure returns before the address is settled, so it is the end of the sign-in that
      // releases a waiting test, with "".
      if (shared->failure) return std::unexpected(*shared->failure);
      shared->settle(url);
      return {};
    };
  }
  // Called when the sign-in ends, so that a test waiting for the address is not left waiting.
  void sign_in_ended() { shared_->settle(""); }

  // The address it was asked to open, once it was asked or the sign-in ended; "" when never.
  std::string address() const { return shared_->address.get(); }
  // Waits just as address() does, so a "no" is given only once the sign-in has ended and can no
  // longer open anything.
  bool was_opened() const { return !address().empty(); }

  // Loads `url` as a browser does, redirects followed; the page it ends on.
  static std::string visit(const std::string& url) {
    auto http = HttpClient::build({.user_agent = "TestBrowser/1"});
    auto page = http->send({.url = url});
    // A failed load comes back as text, so the comparison in the test prints its reason.
    return page ? page->body : "no page: " + page.error().message;
  }
  std::string follow() const { return visit(address()); }

  void cannot_open(std::string reason) { shared_->failure = std::move(reason); }

 private:
  // The members are initialised in the order they are declared, and address takes its future from
  // opened, so opened must stay above it.
  struct Shared {
    std::optional<std::string> failure;
    std::once_flag once;
    std::promise<std::string> opened;
    std::shared_future<std::string> address = opened.get_future().share();
    void settle(const std::string& url) {
      // A promise takes a value only once and throws on a second. A sign-in that opened the
      // browser settles twice, with the address and then with "" at its end; the first call wins.
      std::call_once(once, [&] { opened.set_value(url); });
    }
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The message on the page the loopback listener answered the browser with.
std::string page_message(const std::string& page) {
  // The marker is 8 characters long, hence the 8s below: from "</h2><p>Done.</p>" this returns
  // "Done.". A page without the marker is returned whole, so a failed comparison shows what came
  // instead.
  auto start = page.find("</h2><p>");
  if (start == std::string::npos) return page;
  return page.substr(start + 8, page.find("</p>", start + 8) - start - 8);
}

class SignIn : public fakes::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The space and the slash in the client id are there to be encoded: the authorization address
    // must carry them as "desk+client%2F1".
    change_settings([](Settings& settings) {
      settings.org_name = "Acme Ltd";
      settings.quibb_client_id = "desk client/1";
    });
    server.route("GET", "/oauth/authorize/", quibb.authorize_handler());
    server.route("POST", "/oauth/token/", quibb.handler());
    // Accepts only the token the fake identity service holds as its current one, so a sign-in that
    // sent any other would be refused.
    server.route("GET", "/app/api/auth/me/", [this](const RecordedRequest& request) {
      if (request.header("Authorization") != "Bearer " + quibb.access_token()) {
        return FakeResponse::json(401, R"({"detail":"Invalid token."})");
      }
      return FakeResponse::json(200, R"({"id":1,"quibb_permissions":[]})");
    });
  }

  // Starts a sign-in with the current settings on the application's runtime.
  std::future<SignInResult> start(TestBrowser& browser, SignInLimits limits) {
    Settings settings = state().settings_snapshot();
    return start(browser, limits, std::move(settings));
  }
  // Returns at once with the future of the result; the sign-in goes on by itself, and the test
  // plays the person meanwhile.
  std::future<SignInResult> start(TestBrowser& browser, SignInLimits limits, Settings settings) {
    auto result = std::make_shared<std::promise<SignInResult>>();
    auto done = result->get_future();
    ServiceAccess access =
        service_access(state(), *app->managed().credentials, app->runtime.blocking_pool());
    // Everything goes in as a parameter, not as a capture: the parameters are kept in the
    // coroutine's frame, while captures would die with the lambda object at the end of this
    // statement, long before the sign-in is over.
    app->runtime.spawn([](ServiceAccess access, Settings settings, TestBrowser browser,
                          SignInLimits limits,
                          std::shared_ptr<std::promise<SignInResult>> result) -> Task<void> {
      LinkOpener opener = browser.opener();
      auto ended = co_await sign_in_to_organisation(access, std::move(settings), opener, limits);
      // Needed for a sign-in that ends before it asks for the browser; without it address() would
      // wait for ever.
      browser.sign_in_ended();
      result->set_value(std::move(ended));
    }(std::move(access), std::move(settings), browser, limits, result));
    return done;
  }

  std::string auth_kind() { return (*call("auth_status"))["kind"].get<std::string>(); }

  // Must stay above limits, whose initialiser reads it.
  std::uint16_t port = free_port();
  SignInLimits limits{.port = port, .wait = 60s};
  fakes::FakeTokenEndpoint quibb;
  TestBrowser browser;
};

TEST_F(SignIn, TheBrowsersCodeBecomesTheStoredSignIn) {
  // Taken before the start as the lower bound for the expiry. If it were 1000 and the clock read
  // 1002 at the end, the 3600 seconds of the token would have to give an expiry from 4600 to 4602.
  const std::uint64_t before = unix_now();
  auto signed_in = start(browser, limits);

  // Seven pairs in this order, each form-encoded.
  const std::string address = browser.address();
  const std::string page = server.url("/oauth/authorize/?");
  ASSERT_TRUE(address.starts_with(page)) << address;
  // In base64url without padding, 22 characters carry 16 bytes and 43 carry 32, the size of the
  // SHA-256 digest that S256 sends as the challenge. The values are new each time, so only their
  // form can be compared.
  const std::regex pairs_in_order(
      R"(response_type=code&client_id=desk\+client%2F1)"
      R"(&redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A)" +
      std::to_string(port) +
      R"(%2Fcallback)"
      R"(&scope=openid\+profile\+email\+quibb_memberships\+quibb_permissions)"
      R"(&state=[A-Za-z0-9_-]{22}&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256)");
  EXPECT_TRUE(std::regex_match(address.substr(page.size()), pairs_in_order)) << address;

  EXPECT_EQ(page_message(browser.follow()), "You are signed in to Brindlewick.");
  ASSERT_EQ(signed_in.get(), SignInResult());

  auto exchange = server.requests_to("/oauth/token/");
  ASSERT_EQ(exchange.size(), 1u);
  auto pairs = exchange[0].form();
  ASSERT_EQ(pairs.size(), 5u);
  // The redirect address must be the one from the authorization request, port included. The
  // verifier is random and is therefore looked at separately, by its form.
  const std::vector<std::pair<std::string, std::string>> expected_head = {
      {"grant_type", "authorization_code"},
      {"code", "code-1"},
      {"redirect_uri", "http://127.0.0.1:" + std::to_string(port) + "/callback"},
      {"client_id", "desk client/1"}};
  EXPECT_EQ(std::vector(pairs.begin(), pairs.begin() + 4), expected_head);
  EXPECT_EQ(pairs[4].first, "code_verifier");
  EXPECT_TRUE(std::regex_match(pairs[4].second, std::regex("[A-Za-z0-9_-]{43}")))
      << pairs[4].second;
  EXPECT_EQ(quibb.grants(), 1)
      << "the identity service accepted the code with the verifier of its challenge";

  auto credential = stored();
  ASSERT_TRUE(credential && std::holds_alternative<QuibbCredential>(*credential));
  const auto& tokens = std::get<QuibbCredential>(*credential);
  EXPECT_EQ(tokens.access_token, "access-1");
  EXPECT_EQ(tokens.refresh_token, std::optional<std::string>("refresh-1"));
  EXPECT_GE(tokens.expires_at, before + 3600);
  EXPECT_LE(tokens.expires_at, unix_now() + 3600);
  EXPECT_EQ(auth_kind(), "quibb");

  auto checks = server.requests_to("/app/api/auth/me/");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(checks[0].header("X-Brindle-Org"), "acme");
  EXPECT_TRUE(can_bind(port)) << "the listener is gone";
}

// The second sign-in uses the same port with no pause, so the first must have let go of it by the
// time its result is ready.
TEST_F(SignIn, SigningInAgainRightAwayGetsThePortAndANewStateAndVerifier) {
  auto first = start(browser, limits);
  ASSERT_EQ(page_message(browser.follow()), "You are signed in to Brindlewick.");
  ASSERT_EQ(first.get(), SignInResult());
  TestBrowser again;
  auto second = start(again, limits);
  ASSERT_EQ(page_message(again.follow()), "You are signed in to Brindlewick.");
  ASSERT_EQ(second.get(), SignInResult());

  // Cuts the address down to the state and the challenge; everything before them is the same in
  // both sign-ins and would tell nothing.
  auto query_of = [](const std::string& address) {
    return address.substr(address.find("&state="));
  };
  EXPECT_NE(query_of(browser.address()), query_of(again.address()));
  auto exchanges = server.requests_to("/oauth/token/");
  ASSERT_EQ(exchanges.size(), 2u);
  // The fifth pair is the code_verifier, as the test above establishes.
  EXPECT_NE(exchanges[0].form().at(4), exchanges[1].form().at(4));
}

// The first case goes through the identity service, which declines. The second goes straight to
// the listener with a code but a foreign state; it ends the wait too, and its code is never
// exchanged. The key stored beforehand survives both.
TEST_F(SignIn, ACallbackThatEndsTheWaitWithoutACodeStoresNothing) {
  const Credential before = KeyCredential{"vrel_the_key_from_before"};
  store(before);
  struct Case {
    std::string declined;  // what the identity service answers
    std::string callback;  // or a callback the browser is sent to directly, with this query
    std::string page;
    std::string failure;
  } cases[] = {
      {"access_denied", "", "Sign-in was declined.", "Quibb declined the sign-in: access_denied"},
      {"", "code=code-9&state=from-another-window", "This sign-in reply was not for this window.",
       "the sign-in reply did not match this request"},
  };
  for (const auto& c : cases) {
    quibb.declined = c.declined;
    TestBrowser person;
    auto signed_in = start(person, limits);
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/callback?";
    person.address();  // the sign-in waits now
    // Visiting the listener directly is possible only after address() has returned, because the
    // sign-in binds the port before it asks for the browser.
    std::string page =
        c.callback.empty() ? person.follow() : TestBrowser::visit(redirect + c.callback);
    EXPECT_EQ(page_message(page), c.page);
    EXPECT_EQ(signed_in.get(), std::unexpected(c.failure));
    EXPECT_TRUE(can_bind(port)) << "a later callback reaches no listener";
  }
  EXPECT_TRUE(server.requests_to("/oauth/token/").empty());
  EXPECT_EQ(stored(), std::optional(before));
}

TEST_F(SignIn, GivesUpWhenTheBrowserNeverComesBack) {
  // The wait is cut to 50 ms so that the test ends quickly; the wording of the message does not
  // depend on it.
  auto signed_in = start(browser, {.port = port, .wait = 50ms});
  EXPECT_EQ(signed_in.get(), std::unexpected(std::string("sign-in timed out after 5 minutes")));
  EXPECT_TRUE(browser.was_opened());
  EXPECT_TRUE(can_bind(port)) << "the port is free again";
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(SignIn, ASecondSignInFailsWhileTheFirstHoldsThePortAndTheFirstGoesOn) {
  auto first = start(browser, limits);
  browser.address();  // the first now waits on the port

  TestBrowser second_browser;
  // The port is bound before the browser is asked, so the second person never sees a page that
  // could not lead back. The last part is the system's own text for the error.
  EXPECT_EQ(start(second_browser, limits).get(),
            std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) +
                            ": Address already in use"));
  EXPECT_FALSE(second_browser.was_opened());

  EXPECT_EQ(page_message(browser.follow()), "You are signed in to Brindlewick.");
  EXPECT_EQ(first.get(), SignInResult());
  EXPECT_EQ(auth_kind(), "quibb");
}

TEST_F(SignIn, WithoutAClientIdNothingIsBoundOrOpened) {
  Settings settings = state().settings_snapshot();
  settings.quibb_client_id = "";
  // The port is taken: a sign-in that bound before it looked at the client id would say so.
  asio::io_context io;
  tcp::acceptor holder(io, tcp::endpoint(asio::ip::address_v4::loopback(), port));

  // The message about the client id, rather than one about the port held above, proves which of
  // the two is looked at first.
  EXPECT_EQ(start(browser, limits, settings).get(),
            std::unexpected(std::string("Quibb sign-in needs a registered client id (Settings). "
                                        "Use a personal key until then.")));
  EXPECT_FALSE(browser.was_opened());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SignIn, AnIdentityServiceInTheClearIsNeverOpened) {
  Settings settings = state().settings_snapshot();
  // The host is not this computer, so plain http is refused before the address, with its state and
  // challenge, reaches the browser.
  settings.quibb_issuer = "http://id.example.org/oauth";
  EXPECT_EQ(start(browser, limits, settings).get(),
            std::unexpected(std::string(
                "sign-ins travel only over https, or over plain http to this computer")));
  EXPECT_FALSE(browser.was_opened());
  EXPECT_TRUE(can_bind(port));
}

TEST_F(SignIn, ABrowserThatCannotBeOpenedEndsTheSignIn) {
  browser.cannot_open("no default browser is set");
  // The sign-in must end at once with the opener's reason, not sit out the 60 seconds for a
  // callback that cannot come.
  EXPECT_EQ(start(browser, limits).get(),
            std::unexpected(std::string("cannot open the browser: no default browser is set")));
  EXPECT_TRUE(can_bind(port));
  EXPECT_EQ(stored(), std::nullopt);
}

const std::string kAccountDisabled =
    "Brindlewick doesn't accept this sign-in for Acme Ltd: Account disabled. You were signed out.";

// The code exchange succeeds here and only the check afterwards refuses, so tokens were already
// issued; none of them may remain in the store.
TEST_F(SignIn, ASignInTheServiceRefusesIsRemovedAgain) {
  server.route("GET", "/app/api/auth/me/", [](const RecordedRequest&) {
    return FakeResponse::json(401, R"({"detail":"Account disabled."})");
  });
  auto signed_in = start(browser, limits);
  browser.follow();
  EXPECT_EQ(signed_in.get(), std::unexpected(kAccountDisabled));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(auth_kind(), "none");
}

TEST_F(SignIn, ARefusalRemovesOnlyTheSignInItRefused) {
  const KeyCredential key{"vrel_0123456789abcdef"};
  server.route("GET", "/app/api/auth/me/", [&](const RecordedRequest&) {
    // The save falls between the check's request and its answer. Removing whatever is stored after
    // a 401 would delete this key, so the removal has to be limited to the credential that was
    // refused.
    store(key);  // a personal key saved while the check was under way
    return FakeResponse::json(401, R"({"detail":"Account disabled."})");
  });
  auto signed_in = start(browser, limits);
  browser.follow();
  EXPECT_EQ(signed_in.get(), std::unexpected(kAccountDisabled));
  EXPECT_EQ(stored(), std::optional<Credential>(key));
}

// A 500 and a dropped connection say nothing about the sign-in itself, so neither may undo it: the
// result is success and the tokens stay.
TEST_F(SignIn, ACheckThatFailsOtherwiseLeavesTheSignInStanding) {
  for (FakeResponse check :
       {FakeResponse::json(500, R"({"detail":"boom"})"), FakeResponse{.drop_connection = true}}) {
    // The handler keeps its own copy of the answer, since it stays on the server after this
    // round's variable is gone.
    server.route("GET", "/app/api/auth/me/", [check](const RecordedRequest&) { return check; });
    TestBrowser person;
    auto signed_in = start(person, limits);
    person.follow();
    EXPECT_EQ(signed_in.get(), SignInResult()) << check.status;
    auto credential = stored();
    ASSERT_TRUE(credential && std::holds_alternative<QuibbCredential>(*credential));
    // Compared with the fake's current token, not a fixed one, because each round makes a new
    // exchange.
    EXPECT_EQ(std::get<QuibbCredential>(*credential).access_token, quibb.access_token());
    EXPECT_EQ(auth_kind(), "quibb");
  }
}

}  // namespace
}  // namespace brindle
