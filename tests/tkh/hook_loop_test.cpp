#include "tkh/hook_loop.hpp"

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/environment_fixture.hpp"
#include "fakes/app_harness.hpp"
#include "hook_fixture.hpp"

namespace brindle::testing {
namespace {

TEST(HookBackOff, DoublesUpToThirtySecondsLeavesNotFoundAtFiveAndStartsOverWhenReset) {
  HookTimings timings;
  HookBackOff back_off(timings);
  std::vector<long> delays;
  auto seconds = [](HookBackOff::Duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
  for (int i = 0; i < 3; ++i) delays.push_back(seconds(back_off.after_failure(false)));
  delays.push_back(seconds(back_off.after_failure(true)));
  for (int i = 0; i < 4; ++i) delays.push_back(seconds(back_off.after_failure(false)));
  back_off.reset();
  delays.push_back(seconds(back_off.after_failure(false)));
  EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 5, 8, 16, 30, 30, 1}));
}

class HookLoop : public HookFixture {
 protected:
  void start_loop() { runtime.spawn(hook_loop(hook)); }

  // A loop whose every attempt fails and backs off: the fake closes a hello with the wrong
  // secret without a word.
  std::unique_ptr<fakes::FakeCompanion> start_failing_loop(HookTimings timings) {
    hook = make_state(timings);
    auto fake = start_fake();
    auto file = nlohmann::json::parse(read_bytes(fake->hook_file()));
    file["secret"] = "not-the-secret";
    EXPECT_FALSE(write_file_atomically(fake->hook_file(), file.dump()));
    secrets.push_back("not-the-secret");
    start_loop();
    return fake;
  }
  bool connected() {
    return eventually([&] { return hook->status() == HookStatusKind::Connected; });
  }
  // Connected, and the attempt that connected counted among the ended ones.
  bool connected_at_first_attempt() {
    return connected() && eventually([&] { return hook->attempts_ended() == 1; });
  }
  // When an attempt ended, as far as a look now and then can tell: after the last look that did
  // not see it and before the look that did. A late look only widens the span.
  struct AttemptEnd {
    std::chrono::steady_clock::time_point not_before;
    std::chrono::steady_clock::time_point not_after;
  };
  // The next `count` attempts to end, by anyone; fewer when they take longer than `within`.
  std::vector<AttemptEnd> next_attempt_ends(std::size_t count, std::chrono::seconds within = 10s) {
    using Clock = std::chrono::steady_clock;
    auto last_look = Clock::now();
    auto seen = hook->attempts_ended();
    auto deadline = last_look + within;
    std::vector<AttemptEnd> ends;
    while (ends.size() < count && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
      auto look = Clock::now();
      auto ended = hook->attempts_ended();
      auto looked = Clock::now();
      for (; seen < ended; ++seen) ends.push_back({last_look, looked});
      last_look = look;
    }
    return ends;
  }
};

TEST_F(HookLoop, FindsTkhOnceItRunsAndConnectsAgainAfterTheConnectionEnds) {
  start_loop();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(sink.events().empty());  // not running: nothing changed
  auto fake = start_fake();
  ASSERT_TRUE(connected());
  fake->drop_connections();
  ASSERT_TRUE(eventually([&] { return fake->welcomed() == 2; }));
  ASSERT_TRUE(connected());
}

TEST_F(HookLoop, AfterARefusalWaitsForAWakeUpWithAStatusThatAllowsAnAttempt) {
  auto fake = start_fake({.welcome = fakes::refusal_welcome()});
  start_loop();
  ASSERT_TRUE(eventually([&] { return hook->status() == HookStatusKind::NotAllowed; }));
  // Woken while still not-allowed it waits again; woken once the status allows, it tries once.
  hook->wake_signal().wake();
  hook->emit_status(HookStatusKind::Disconnected);
  hook->wake_signal().wake();
  ASSERT_TRUE(eventually([&] { return hook->status() == HookStatusKind::NotAllowed; }));
  EXPECT_EQ(fake->hellos().size(), 2u);
}

TEST_F(HookLoop, AWakeUpDuringAnotherAttemptThatFailsLeavesTheLoopLooking) {
  auto refusing = start_fake({.welcome = fakes::refusal_welcome()});
  start_loop();
  ASSERT_TRUE(eventually([&] { return hook->status() == HookStatusKind::NotAllowed; }));
  refusing.reset();
  // A command's attempt at a TKH that hangs up without a word after a while; the loop is woken
  // while it runs.
  auto hanging_up = start_fake(
      {.welcome = std::vector<std::string>{}, .welcome_delay = 300ms, .close_after_welcome = true});
  auto attempt = asio::co_spawn(runtime.executor(), hook_connect(hook), asio::use_future);
  ASSERT_TRUE(eventually([&] { return hook->status() == HookStatusKind::Connecting; }));
  hook->wake_signal().wake();
  EXPECT_FALSE(attempt.get());
  hanging_up.reset();
  auto fake = start_fake();
  EXPECT_TRUE(connected());
}

TEST_F(HookLoop, ALaunchThatEndsWithoutAWakeUpLeavesTheLoopLooking) {
  hook->emit_status(HookStatusKind::Starting);
  start_loop();
  std::this_thread::sleep_for(100ms);  // the loop finds the launch waiting for TKH
  // The launch's own attempt fails; nothing wakes the loop.
  hook->emit_status(HookStatusKind::Disconnected, "TKH hung up: Connection reset by peer");
  auto fake = start_fake();
  EXPECT_TRUE(connected());
}

TEST_F(HookLoop, AWakeUpEndsTheBackOffDelayAtOnce) {
  HookTimings timings = short_timings();
  timings.first_back_off = 30s;
  auto fake = start_failing_loop(timings);
  ASSERT_TRUE(eventually([&] { return fake->hellos().size() == 1; }));
  ASSERT_TRUE(eventually([&] { return hook->status() == HookStatusKind::Disconnected; }));
  hook->wake_signal().wake();
  EXPECT_TRUE(eventually([&] { return fake->hellos().size() == 2; }, 2s));
}

TEST_F(HookLoop, AWakeUpStartsTheBackOffOverFromItsFirstDelay) {
  HookTimings timings = short_timings();
  timings.first_back_off = 20ms;
  timings.longest_back_off = 30s;
  auto fake = start_failing_loop(timings);
  // Six failures: 20 to 640 ms apart, the next delay 1.28 s.
  ASSERT_TRUE(eventually([&] { return fake->hellos().size() == 6; }));
  hook->wake_signal().wake();
  // The attempt the wake brings fails too, yet the next two follow 20 and 40 ms after it;
  // without the restart they would come 1.28 and 3.84 s after it. The margin is for a busy
  // machine, where each attempt takes a while.
  ASSERT_TRUE(eventually([&] { return fake->hellos().size() == 9; }, 2500ms));
}

TEST_F(HookLoop, AfterTkhIsKilledTriesOnceAtOnce) {
  HookTimings timings = short_timings();
  timings.not_found_retry = 1h;  // any attempt seen is the one made at once
  hook = make_state(timings);
  auto fake = start_fake();
  start_loop();
  ASSERT_TRUE(connected_at_first_attempt());
  fake->kill();
  ASSERT_TRUE(eventually([&] { return hook->attempts_ended() == 2; }, 10s));
  auto status = hook->snapshot();
  EXPECT_EQ(status.status, HookStatusKind::NotFound);
  EXPECT_EQ(status.error, "TKH's pipe is not open (Connection refused (os error 111))");
}

TEST_F(HookLoop, AfterTkhIsKilledTriesAgainOnlyAfterEachDelay) {
  HookTimings timings = short_timings();
  timings.not_found_retry = 200ms;
  hook = make_state(timings);
  auto fake = start_fake();
  start_loop();
  ASSERT_TRUE(connected_at_first_attempt());
  fake->kill();
  auto ends = next_attempt_ends(4);
  ASSERT_EQ(ends.size(), 4u);
  // No wake-up left over from the connection's end cuts a delay short. The span between two
  // ends can only be longer than it was, so a busy machine cannot make this fail.
  for (std::size_t i = 1; i < ends.size(); ++i)
    EXPECT_GE(ends[i].not_after - ends[i - 1].not_before, timings.not_found_retry) << i;
  EXPECT_EQ(hook->status(), HookStatusKind::NotFound);
}

TEST_F(HookLoop, AConnectCommandsFailedAttemptIsFollowedByTheBackOffNotByAnotherAttempt) {
  HookTimings timings = short_timings();
  timings.first_back_off = 300ms;
  timings.longest_back_off = 300ms;
  hook = make_state(timings);
  // Every attempt ends after a second, TKH hanging up without a word: the loop's delay runs out
  // while the command's attempt goes on, and the loop waits for that attempt to end.
  auto fake = start_fake(
      {.welcome = std::vector<std::string>{}, .welcome_delay = 1s, .close_after_welcome = true});
  start_loop();
  ASSERT_TRUE(eventually([&] { return hook->status() == HookStatusKind::Disconnected; }));
  auto command_called = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(hook_connect_and_wake(hook)));
  ASSERT_TRUE(eventually([&] { return fake->hellos().size() == 3; }, 10s));
  // The command's attempt ended a second after its hello at the soonest, the loop's next one a
  // back-off after that; a busy machine only makes the span longer.
  EXPECT_GE(std::chrono::steady_clock::now() - command_called, 1s + timings.first_back_off);
}

class TkhConnectCommand : public TempFolderTest {
 protected:
  // Waits for the loop's own first attempt to be refused.
  static bool refused_by_the_loop(const HookState& hook) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (hook.status() != HookStatusKind::NotAllowed) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  ScopedEnvironment environment;
};

TEST_F(TkhConnectCommand, TurnsARefusalIntoDisconnectedSilentlyAndConnectsNow) {
  environment.set("LOCALAPPDATA", (dir / "local").string());
  auto refusing = std::make_unique<fakes::FakeCompanion>(
      dir / "tkh", fakes::FakeCompanionScript{.welcome = fakes::refusal_welcome()});
  fakes::AppHarness app(dir / "data");
  auto hook = app.managed().hook;
  ASSERT_TRUE(refused_by_the_loop(*hook));
  EXPECT_EQ(
      app.call("tkh_connect"),
      std::unexpected(Answer(
          {{"kind", "not-allowed"},
           {"message",
            "TKH did not allow Brindlewick Desktop (denied, or revoked in TKH's Settings)"}})));

  refusing.reset();
  fakes::FakeCompanion consenting(dir / "tkh");
  std::size_t seen = app.events.events().size();
  auto status = app.call("tkh_connect");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["status"], "connected");
  std::vector<std::string> words;
  auto events = app.events.events();
  for (std::size_t i = seen; i < events.size(); ++i) {
    if (events[i].first == "tkh:status") words.push_back(events[i].second["status"]);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"connecting", "connected"}));
}

TEST_F(TkhConnectCommand, OneConnectSaysHelloOnceWhileTheLoopRuns) {
  environment.set("LOCALAPPDATA", (dir / "local").string());
  fakes::FakeCompanion refusing(
      dir / "tkh",
      fakes::FakeCompanionScript{.welcome = fakes::refusal_welcome(), .welcome_delay = 200ms});
  fakes::AppHarness app(dir / "data");
  auto hook = app.managed().hook;
  ASSERT_TRUE(refused_by_the_loop(*hook));
  ASSERT_EQ(refusing.hellos().size(), 1u);

  EXPECT_FALSE(app.call("tkh_connect"));
  // The loop, woken, judges the command's attempt: TKH's user said no again.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(refusing.hellos().size(), 2u);
  EXPECT_EQ(hook->status(), HookStatusKind::NotAllowed);
}

}  // namespace
}  // namespace brindle::testing
