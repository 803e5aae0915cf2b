/*
 * Checks what becomes of a request between its making and its answer: the checks on method, params
 * and approver, the mapping of TKH's error texts to kinds, the clamping of the time-out, and the
 * repeats while a window is not ready. The helper functions are called directly. hook_request
 * itself runs over a live connection to a FakeCompanion, which HookRequest sets up before each
 * test and whose behaviour the "fake" member of the params selects. The last tests take the same
 * way from the application's dispatcher, through the commands tkh_request and tkh_focus.
 */
#include "tkh/hook_request.hpp"

#include <gtest/gtest.h>

#include "core/environment_fixture.hpp"
#include "fakes/app_harness.hpp"
#include "hook_fixture.hpp"

namespace brindle::testing {
namespace {

using json = nlohmann::json;

// Keeps the not-ready tests short: three not-ready answers cost about 3 x 10 ms of pauses and stay
// well within the patience, while a window that never gets ready is given up after about 300 ms,
// long before the 2 s that requests here have by default.
HookTimings quick_retries() {
  HookTimings timings = short_timings();
  timings.not_ready_pause = 10ms;
  timings.not_ready_patience = 300ms;
  return timings;
}

TEST(CheckApprover, RefusesEachMalformedApproverWithItsMessage) {
  // 120 + 1 + 133 = 254 characters, the longest address accepted; one more letter makes 255, which
  // is refused.
  const std::string email_254 = std::string(120, 'a') + "@" + std::string(133, 'b');
  const std::string email_255 = email_254 + "c";
  // The second member is the expected message, or nullopt where the approver passes. Unknown
  // fields are reported before missing or bad ones: "Org" is named although org is missing too. Of
  // two unknown fields "beta" is named, not the "zeta" written first, because nlohmann::json keeps
  // an object's keys sorted.
  const std::pair<json, std::optional<std::string>> cases[] = {
      {{{"org", "acme-1"}, {"email", "a@b"}, {"name", ""}}, std::nullopt},
      {{{"org", "acme"}, {"email", email_254}, {"name", std::string(200, 'n')}}, std::nullopt},
      {{{"org", "acme"}, {"email", "ü@ö"}, {"name", "Ünï"}}, std::nullopt},
      {nullptr, "agent.new's approver is {org, email, name}"},
      {json::array(), "agent.new's approver is {org, email, name}"},
      {{{"Org", "acme"}, {"email", "a@b"}, {"name", "n"}}, "Org is not an approver field"},
      {{{"zeta", 1}, {"beta", 2}, {"org", "acme"}}, "beta is not an approver field"},
      {{{"email", "a@b"}, {"name", "n"}}, "an approver's org is the organization's Quibb name"},
      {{{"org", "-acme"}, {"email", "a@b"}, {"name", "n"}},
       "an approver's org is the organization's Quibb name"},
      {{{"org", 7}, {"email", "a@b"}, {"name", "n"}},
       "an approver's org is the organization's Quibb name"},
      {{{"org", "acme"}, {"email", "a@b@c"}, {"name", "n"}}, "an approver's email is one address"},
      {{{"org", "acme"}, {"email", "@b"}, {"name", "n"}}, "an approver's email is one address"},
      {{{"org", "acme"}, {"email", "a@"}, {"name", "n"}}, "an approver's email is one address"},
      {{{"org", "acme"}, {"email", "a @b"}, {"name", "n"}}, "an approver's email is one address"},
      {{{"org", "acme"}, {"email", "a@b\u3000"}, {"name", "n"}},
       "an approver's email is one address"},
      {{{"org", "acme"}, {"email", email_255}, {"name", "n"}},
       "an approver's email is one address"},
      {{{"org", "acme"}, {"name", "n"}}, "an approver's email is one address"},
      {{{"org", "acme"}, {"email", "a@b"}}, "an approver's name is text of at most 200 characters"},
      {{{"org", "acme"}, {"email", "a@b"}, {"name", std::string(201, 'n')}},
       "an approver's name is text of at most 200 characters"},
  };
  for (const auto& [approver, message] : cases) {
    auto checked = check_approver(approver);
    if (message) {
      // Compares the kind along with the message, so a right text under another kind fails too.
      EXPECT_EQ(checked, std::unexpected(hook_error(HookErrorKind::Refused, *message)))
          << approver.dump();
    } else {
      EXPECT_TRUE(checked) << approver.dump();
    }
  }
}

TEST(HookErrorOfAnswer, TheWordOrTheWordAndAColonChoosesTheKind) {
  using enum HookErrorKind;
  // A word counts when it is the whole text or a colon follows it, and case matters:
  // "window-not-readyx" and "unknown window" only begin like a known word and are Failed.
  // "disconnected" differs from the rest, since it needs its colon and is Failed when it stands
  // alone.
  const std::pair<const char*, HookErrorKind> cases[] = {
      {"window-not-ready: loading", WindowNotReady},
      {"window-not-ready", WindowNotReady},
      {"window-not-readyx", Failed},
      {"window-closed:", WindowClosed},
      {"not-allowed", NotAllowed},
      {"unknown", Unknown},
      {"unknown window", Failed},
      {"disconnected", Failed},
      {"disconnected: gone", Disconnected},
      {"Window-closed", Failed},
      {"", Failed},
  };
  // The message stays TKH's whole text, with the word that chose the kind still in front.
  for (const auto& [text, kind] : cases)
    EXPECT_EQ(hook_error_of_answer(text), hook_error(kind, text)) << text;
}

TEST(TkhRequestTimeout, IsThirtySecondsUnlessGivenAndClampedToOneToOneHundredTwenty) {
  // The given number is in milliseconds. Leaving it out is not the same as 0: nullopt gives 30 s,
  // while 0 and 999 are raised to 1 s. 1500 lies in the range and is kept, and 500000 is cut to
  // 120 s.
  const std::pair<std::optional<std::uint64_t>, std::chrono::milliseconds> cases[] = {
      {std::nullopt, 30s}, {0, 1s}, {999, 1s}, {1500, 1500ms}, {500000, 120s}, {120000, 120s},
  };
  for (const auto& [given, timeout] : cases) EXPECT_EQ(tkh_request_timeout(given), timeout);
}

TEST(HookRequestQueue, AQueueTkhDoesNotReadRefusesWithItsOwnText) {
  Runtime runtime{1, 1};
  // No writer takes the frames off: TKH reads nothing.
  auto connection = std::make_shared<HookConnection>(runtime.executor(), HelloFrame{.protocol = 1});
  // Fills the queue exactly: each of these sends must still succeed, so the request made below is
  // the first to find no room.
  for (std::size_t i = 0; i < HookConnection::kQueuedFrames; ++i)
    ASSERT_TRUE(connection->send_request("desk.hello", json::object()));
  auto result =
      asio::co_spawn(runtime.executor(), hook_request(connection, "desk.hello", json::object(), 1s),
                     asio::use_future);
  // The kind is Failed and not Timeout, although the request was given 1 s: a full queue refuses
  // the frame instead of letting it wait for room.
  EXPECT_EQ(result.get(),
            std::unexpected(hook_error(HookErrorKind::Failed, "TKH is not reading its requests")));
}

// Gives each test a connected state and the fake at its other end. Request ids therefore start at
// 1 in each test, which the tests on ids and frames rely on.
class HookRequest : public HookFixture {
 protected:
  void SetUp() override {
    HookFixture::SetUp();
    // Replaces the fixture's state before connecting, so that the timings request() takes from the
    // hook are the quick ones.
    hook = make_state(quick_retries());
    fake = start_fake();
    ASSERT_TRUE(connect());
  }

  // Runs the coroutine to its end and returns its result. The default of 2 s exceeds the 300 ms of
  // patience, so a window that stays not ready ends by patience and not by time-out.
  HookResult request(std::string method, json params, std::chrono::milliseconds timeout = 2s) {
    return run(hook_request(hook->connection(), std::move(method), std::move(params), timeout,
                            hook->timings()));
  }

  // The ids and params of the requests the fake got, in order.
  std::vector<std::pair<std::uint64_t, json>> sent() const {
    std::vector<std::pair<std::uint64_t, json>> requests;
    for (const auto& line : fake->received()) {
      auto frame = json::parse(line);
      requests.emplace_back(frame["id"], frame["params"]);
    }
    return requests;
  }

  std::unique_ptr<fakes::FakeCompanion> fake;
};

TEST_F(HookRequest, RefusesWhatMayNotGoOutWithoutSendingIt) {
  // Method names must match to the letter: a capital or a trailing space is enough for a refusal.
  // The two spaces after "agent.new" in the second message are the method's own and the
  // sentence's. An approver that is present but null is checked and refused, unlike one that is
  // left out.
  const std::tuple<const char*, json, const char*> cases[] = {
      {"Agent.New", json::object(), "this app does not call Agent.New over the TKH hook"},
      {"agent.new ", json::object(), "this app does not call agent.new  over the TKH hook"},
      {"agent.delete", json::object(), "this app does not call agent.delete over the TKH hook"},
      {"agent.open", json::array(), "params must be an object"},
      {"agent.open", true, "params must be an object"},
      {"agent.open", 3, "params must be an object"},
      {"agent.open", "x", "params must be an object"},
      {"agent.new", {{"approver", nullptr}}, "agent.new's approver is {org, email, name}"},
  };
  for (const auto& [method, params, message] : cases) {
    EXPECT_EQ(request(method, params), std::unexpected(hook_error(HookErrorKind::Refused, message)))
        << method << " " << params.dump();
  }
  // The connection is open all the while, so an empty list shows that the refusals come before
  // anything is queued for TKH.
  EXPECT_TRUE(fake->received().empty());
}

TEST_F(HookRequest, SendsNullAsAnEmptyObjectAndAgentNewWithoutApproverUnchecked) {
  EXPECT_EQ(request("agent.conversations", nullptr)->dump(),
            R"({"loading":false,"conversations":[]})");
  // Without an approver member there is nothing to check, and a prompt that is a number passes
  // through as it is; the echo shows the params as TKH got them.
  EXPECT_EQ(request("agent.new", {{"fake", "echo"}, {"prompt", 1}})->dump(),
            R"({"fake":"echo","prompt":1})");
  // The null params went out as {}. The frame's keys stand in alphabetical order, as
  // nlohmann::json writes them.
  EXPECT_EQ(fake->received().front(),
            R"({"id":1,"method":"agent.conversations","params":{},"t":"request"})");
}

TEST_F(HookRequest, TurnsTkhsErrorTextsIntoTheirKinds) {
  EXPECT_EQ(request("agent.open", {{"fake", "error"}, {"error", "window-closed: w1"}}),
            std::unexpected(hook_error(HookErrorKind::WindowClosed, "window-closed: w1")));
  EXPECT_EQ(request("agent.open", {{"fake", "error"}, {"error", "no such conversation"}}),
            std::unexpected(hook_error(HookErrorKind::Failed, "no such conversation")));
}

TEST_F(HookRequest, RepeatsWhileTheWindowIsNotReadyEachTimeAsANewRequest) {
  // Three not-ready answers and then a good one make 1 + 3 = 4 requests, and the caller sees just
  // the last answer.
  auto result = request("agent.open", {{"fake", "not-ready"}, {"times", 3}});
  EXPECT_EQ(result->dump(), R"({"ready":true})");
  auto requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  for (std::uint64_t i = 0; i < 4; ++i) {
    // Each try takes the connection's next id, 1 to 4, while its params stay those of the first.
    // An answer can so be matched to the one try it belongs to.
    EXPECT_EQ(requests[i].first, i + 1);
    EXPECT_EQ(requests[i].second, requests[0].second);
  }
}

TEST_F(HookRequest, GivesUpOnAWindowThatStaysNotReadyAfterItsPatienceWithTheLastError) {
  auto started = std::chrono::steady_clock::now();
  // A million not-ready answers cannot be used up: with pauses of 10 ms only about 30 tries fit
  // into the 300 ms.
  auto result = request("agent.prompt", {{"fake", "not-ready"}, {"times", 1000000}});
  // The bound is one pause below the patience, so giving up because the next pause would overrun
  // it is allowed as well.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms - 10ms);
  EXPECT_EQ(result, std::unexpected(hook_error(HookErrorKind::WindowNotReady,
                                               "window-not-ready: still loading")));
  // At least two requests show that the error came after a repeat and not from the first answer.
  EXPECT_GE(sent().size(), 2u);
}

TEST_F(HookRequest, ATimeOutNamesTheWholeSecondsAndALateAnswerIsDropped) {
  // The seconds in the message are cut, not rounded: 1500 ms reads "within 1 s".
  EXPECT_EQ(request("agent.export", {{"fake", "late"}}, 1500ms),
            std::unexpected(
                hook_error(HookErrorKind::Timeout, "TKH did not answer agent.export within 1 s")));
  // The connection outlives the time-out, and this request gets its own echo instead of the answer
  // still owed to the one before.
  EXPECT_EQ(request("agent.export", {{"fake", "echo"}, {"next", true}})->dump(),
            R"({"fake":"echo","next":true})");
}

TEST_F(HookRequest, ARequestPendingWhenTkhGoesAwayFailsAsDisconnected) {
  // The loss of the connection ends the wait at once with its own kind, not with a Timeout after 2
  // s. The message is the word "disconnected: " followed by the reason the connection ended.
  EXPECT_EQ(request("agent.cancel", {{"fake", "drop"}}),
            std::unexpected(hook_error(HookErrorKind::Disconnected,
                                       "disconnected: TKH closed the connection")));
}

// The commands, through the dispatcher of a whole application.
class TkhRequestCommands : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Looks for an installed TKH inside the test's folder, so one on the developer's machine plays
    // no part.
    environment.set("LOCALAPPDATA", (dir / "local").string());
  }
  // The application finds its hook file in the folder "tkh" beside its data folder: with dir/data
  // as data folder it reads dir/tkh/hook.json.
  void start_fake() { fake = std::make_unique<fakes::FakeCompanion>(dir / "tkh"); }
  // The application connects by itself in the background, and a command called before that would
  // answer "TKH is not connected". Hence the wait, which looks every 5 ms and gives up after 5 s.
  void wait_connected() {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!app->managed().hook->connection() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(app->managed().hook->connection());
  }

  // Members are destroyed in reverse order: the application goes first, then the fake it talks to,
  // and the environment last.
  ScopedEnvironment environment;
  std::unique_ptr<fakes::FakeCompanion> fake;
  std::unique_ptr<fakes::AppHarness> app;
};

TEST_F(TkhRequestCommands, FailWhileTkhIsNotConnected) {
  app = std::make_unique<fakes::AppHarness>(dir / "data");
  // Errors of the hook reach the page as an object of kind and message; a missing argument, as in
  // the last call here, is answered with plain text instead.
  const json not_connected = {{"kind", "disconnected"}, {"message", "TKH is not connected"}};
  EXPECT_EQ(app->call("tkh_request", {{"method", "desk.hello"}}), std::unexpected(not_connected));
  EXPECT_EQ(app->call("tkh_focus"), std::unexpected(not_connected));
  EXPECT_EQ(app->call("tkh_request", {{"params", {}}}),
            std::unexpected(Answer("invalid args `method` for command `tkh_request`: command "
                                   "tkh_request missing required key method")));
}

TEST_F(TkhRequestCommands, CarryTheParamsTheTimeOutAndTheFocusTarget) {
  start_fake();
  app = std::make_unique<fakes::AppHarness>(dir / "data");
  wait_connected();
  EXPECT_EQ(app->call("tkh_request", {{"method", "agent.rename"},
                                      {"params", {{"fake", "echo"}, {"b", 1}, {"a", 2}}}})
                ->dump(),
            R"({"a":2,"b":1,"fake":"echo"})");
  // The fake never answers this one. The 0 is raised to 1 s by the clamp, which is why the message
  // names 1 s.
  EXPECT_EQ(
      app->call("tkh_request",
                {{"method", "agent.open"}, {"params", {{"fake", "never"}}}, {"timeoutMs", 0}}),
      std::unexpected(
          Answer({{"kind", "timeout"}, {"message", "TKH did not answer agent.open within 1 s"}})));
  EXPECT_EQ(app->call("tkh_focus"), Answer::object());
  // A null conv counts as not given and is left out of the params, as the fourth line below shows.
  EXPECT_EQ(app->call("tkh_focus", {{"w", "w2"}, {"conv", nullptr}}), Answer::object());
  EXPECT_EQ(app->call("tkh_focus", {{"conv", "c9"}, {"w", "w2"}}), Answer::object());
  auto lines = fake->received();
  // One rename, one open and three focus requests. The open that timed out has used up id 2, so
  // the focus requests carry 3, 4 and 5. The assertion also guards the indexes that follow.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], R"({"id":3,"method":"desk.focus","params":{},"t":"request"})");
  EXPECT_EQ(lines[3], R"({"id":4,"method":"desk.focus","params":{"w":"w2"},"t":"request"})");
  EXPECT_EQ(lines[4],
            R"({"id":5,"method":"desk.focus","params":{"conv":"c9","w":"w2"},"t":"request"})");
}

}  // namespace
}  // namespace brindle::testing
