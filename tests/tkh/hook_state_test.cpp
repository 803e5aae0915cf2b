/*
 * Checks the state that the hook's connection attempts, readers and commands share: which status
 * changes are told to the page, whose end may clear the stored connection, and how the configured
 * path is kept. Connections are put into the state directly, and their ends come either from a
 * real reader or as a ConnectionClosed event handed to on_hook_event. The expected order is that
 * an end counts only for the connection now stored, and that it is told before the next attempt's
 * status. The last test asks for the status through the application.
 */
#include "tkh/hook_state.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/local/connect_pair.hpp>

#include "core/environment_fixture.hpp"
#include "fakes/app_harness.hpp"
#include "hook_fixture.hpp"

namespace brindle::testing {
namespace {

class HookStateTest : public HookFixture {};

TEST_F(HookStateTest, EmitsOnlyWhenStatusOrErrorChanges) {
  // A new state is already NotFound without an error, so this changes nothing and tells nothing.
  // Of the six calls here three are told: the first "one", the "two" and the first Connecting.
  hook->emit_status(HookStatusKind::NotFound);
  EXPECT_TRUE(sink.events().empty());
  hook->emit_status(HookStatusKind::NotFound, "one");
  hook->emit_status(HookStatusKind::NotFound, "one");
  hook->emit_status(HookStatusKind::NotFound, "two");
  // Given without an error, this also drops the "two": the payload's error is null.
  hook->emit_status(HookStatusKind::Connecting);
  hook->emit_status(HookStatusKind::Connecting);
  std::vector<std::pair<std::string, nlohmann::json>> seen;
  for (const auto& payload : events_named("tkh:status"))
    seen.emplace_back(payload["status"], payload["error"]);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, nlohmann::json>>{
                      {"not-found", "one"}, {"not-found", "two"}, {"connecting", nullptr}}));
}

// The end of a connection's stream, read by its reader over a real socket.
void end_stream_of(Runtime& runtime, const std::shared_ptr<HookState>& hook,
                   std::shared_ptr<HookConnection> connection) {
  auto ours = std::make_shared<HookSocket>(runtime.executor());
  HookSocket theirs(runtime.executor());
  // Joins two sockets directly, with no listener or socket file. Closing the far one makes the
  // reader meet the end of the stream before any line.
  asio::local::connect_pair(*ours, theirs);
  theirs.close();
  // The handler holds the state by a weak pointer, so a reader still running does not keep the
  // state alive.
  auto read = asio::co_spawn(runtime.executor(),
                             hook_reader(LineReader(ours), std::move(connection), "secret",
                                         [weak = std::weak_ptr(hook)](HookEvent event) {
                                           on_hook_event(weak, std::move(event));
                                         }),
                             asio::use_future);
  // The reader has returned by now and so has its handler, which lets the callers look at the
  // state right away.
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
}

TEST_F(HookStateTest, TheEndOfAnOlderConnectionLeavesTheNewerOne) {
  auto older = std::make_shared<HookConnection>(runtime.executor(), HelloFrame{.protocol = 1});
  auto newer = std::make_shared<HookConnection>(runtime.executor(), HelloFrame{.protocol = 1});
  // Only the newer connection is ever stored; the older one stands for a connection already
  // replaced.
  hook->store_connection(newer);
  hook->emit_status(HookStatusKind::Connected);

  end_stream_of(runtime, hook, older);
  EXPECT_EQ(hook->connection(), newer);
  EXPECT_EQ(statuses(), std::vector<std::string>{"connected"});

  // The same end, now of the stored connection, clears it and is told with its reason.
  end_stream_of(runtime, hook, newer);
  EXPECT_EQ(hook->connection(), nullptr);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connected", "disconnected"}));
  EXPECT_EQ(hook->snapshot().error, "TKH closed the connection");
}

TEST_F(HookStateTest, TheLateEndOfAConnectionANewAttemptReplacesChangesNothing) {
  auto ended = std::make_shared<HookConnection>(runtime.executor(), HelloFrame{.protocol = 1});
  hook->store_connection(ended);
  hook->emit_status(HookStatusKind::Connected);
  ended->end();  // its socket has ended; the end is not reported yet
  // The delayed welcome holds the attempt in Connecting for about 200 ms, the gap into which the
  // late end must fall.
  auto fake = start_fake({.welcome_delay = 200ms});
  auto attempt = asio::co_spawn(runtime.executor(), hook_connect(hook), asio::use_future);
  // The end may be reported only after the attempt has begun; earlier it would rightly be told as
  // a disconnection.
  ASSERT_TRUE(eventually([&] { return hook->status() == HookStatusKind::Connecting; }));
  on_hook_event(hook, ConnectionClosed{ended});
  ASSERT_TRUE(attempt.get());
  // No "disconnected" between the two: the late end neither shows on the page nor disturbs the
  // attempt under way.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connected", "connecting", "connected"}));
  EXPECT_EQ(hook->snapshot().error, std::nullopt);
}

// A command's attempt starts as soon as it finds no connection. The end of the one before is told
// first, and the status stays the attempt's: an answer on the new connection never reaches the
// page before it heard the old one end.
TEST_F(HookStateTest, AnAttemptThatFindsTheConnectionGoneIsToldAfterItsEnd) {
  // Two threads race in each round, and a wrong order would show only in some interleavings, so
  // the race is run many times, each with a new state and sink.
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    fakes::RecordingSink told;
    auto state = std::make_shared<HookState>(runtime.executor(), tkh_folder() / "hook.json",
                                             std::nullopt, told, short_timings());
    auto ending = std::make_shared<HookConnection>(runtime.executor(), HelloFrame{.protocol = 1});
    state->store_connection(ending);
    // Spins until the connection is gone and emits at once, to hit the moment between clearing the
    // connection and telling its end. If the clearing could be seen before the end is told,
    // "connecting" could come first.
    auto attempt = std::async(std::launch::async, [&] {
      while (state->connection()) std::this_thread::yield();
      state->emit_status(HookStatusKind::Connecting);
    });
    on_hook_event(state, ConnectionClosed{ending});
    attempt.get();
    std::vector<std::string> statuses;
    for (const auto& [name, payload] : told.events()) statuses.push_back(payload["status"]);
    ASSERT_EQ(statuses, (std::vector<std::string>{"disconnected", "connecting"}))
        << "round " << round;
    // The order of events is not enough: the end must not overwrite the stored status after the
    // attempt has set it.
    ASSERT_EQ(state->status(), HookStatusKind::Connecting) << "round " << round;
  }
}

TEST_F(HookStateTest, ABlankPathClearsTheConfiguredOneAndOthersAreKeptAsGiven) {
  // Blank means white space of any kind here, the ideographic space U+3000 included. Spaces around
  // a real path are kept, not trimmed.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {" /opt/tinkerhaw ", " /opt/tinkerhaw "},
      {"   ", std::nullopt},
      {"\u3000\t", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [given, kept] : cases) {
    hook->set_tkh_path(given);
    EXPECT_EQ(hook->tkh_path(), kept);
  }
  // Setting the path is no change of status, so the page is told nothing.
  EXPECT_TRUE(sink.events().empty());
}

class TkhStatusCommand : public TempFolderTest {
 protected:
  ScopedEnvironment environment;
};

TEST_F(TkhStatusCommand, AnswersTheStatusWithItsMembersInOrder) {
  environment.set("LOCALAPPDATA", (dir / "local").string());
  fakes::AppHarness app(dir / "data");
  auto status = app.call("tkh_status");
  ASSERT_TRUE(status);
  // Compares the text and not the value, because the order of the members counts: "status" comes
  // first, which sorted keys would not give.
  EXPECT_EQ(status->dump(), R"({"status":"not-found","tkh_path":null,"hook_file":")" +
                                (dir / "tkh" / "hook.json").string() +
                                R"(","protocol":null,"features":[],"client":null,"error":null})");

  std::filesystem::create_directories(dir / "local" / "Tinkerhaw");
  write_bytes(dir / "local" / "Tinkerhaw" / "tinkerhaw", "");
  EXPECT_EQ((*app.call("tkh_status"))["tkh_path"], nullptr);  // not a program this user may start
  // Adds the one missing bit to an otherwise unchanged, empty file. The next call then finds it in
  // the same running application, so the path is looked up anew for each status.
  std::filesystem::permissions(dir / "local" / "Tinkerhaw" / "tinkerhaw",
                               std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  EXPECT_EQ((*app.call("tkh_status"))["tkh_path"],
            (dir / "local" / "Tinkerhaw" / "tinkerhaw").string());
}

}  // namespace
}  // namespace brindle::testing
