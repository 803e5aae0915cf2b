/*
 * Exercises a live connection after its handshake: events travelling to the page, requests paired
 * with their answers, and what happens when the stream ends. `send` queues a request and gives
 * back its id and an answer slot, `answer_of` turns that slot into a future, and the fake reacts
 * as the request's "fake" parameter tells it. Frames cross threads, so tests wait for an event or
 * an answer before they look at results. The last case does without a fake and fills the queue of
 * a connection that nobody serves.
 */
#include "tkh/hook_connection.hpp"

#include <gtest/gtest.h>

#include "hook_fixture.hpp"

namespace brindle::testing {
namespace {

using ordered_json = nlohmann::ordered_json;

// A live connection to the fake, through the whole handshake.
class HookFrames : public HookFixture {
 protected:
  // The order is fixed: the fake has to serve before `connect` dials, and the hook state holds a
  // connection only after that succeeds.
  void SetUp() override {
    HookFixture::SetUp();
    fake = start_fake();
    ASSERT_TRUE(connect());
    connection = hook->connection();
    ASSERT_TRUE(connection);
  }

  // The answer to a request, once it comes.
  // The waiting coroutine owns the slot: the connection lets go of it once it is answered.
  std::future<std::optional<HookAnswer>> answer_of(const HookConnection::Pending& pending) {
    // The slot is a parameter, not a capture. Parameters are copied into the coroutine's frame,
    // while a capture would vanish with the lambda when this function returns, before the answer
    // is there.
    auto wait = [](std::shared_ptr<AnswerSlot> slot) -> Task<std::optional<HookAnswer>> {
      co_return co_await slot->wait();
    };
    return asio::co_spawn(runtime.executor(), wait(pending.answer), asio::use_future);
  }

  HookConnection::Pending send(std::string_view method, const nlohmann::json& params) {
    auto pending = connection->send_request(method, params);
    EXPECT_TRUE(pending);
    return *pending;
  }

  // Asks for at least `count` events, so one too many is not noticed here.
  bool event_arrived(std::size_t count) {
    return eventually([&] { return events_named("tkh:event").size() >= count; });
  }

  std::unique_ptr<fakes::FakeCompanion> fake;
  std::shared_ptr<HookConnection> connection;
};

TEST_F(HookFrames, EventsReachThePageUnchangedInOrder) {
  // The keys are out of alphabetical order on purpose: "b" has to stay before "a" all the way to
  // the page, which a sorting JSON type would break.
  fake->send_event("run.changed", ordered_json::parse(R"({"b":1,"a":[2,{"z":0,"y":1}]})"));
  // "event" and "params" are accepted in place of "method" and "payload", and the line may end in
  // CRLF. The page gets the same shape either way.
  fake->send_raw("{\"t\":\"event\",\"event\":\"ping\",\"params\":7}\r\n");
  ASSERT_TRUE(event_arrived(2));
  auto events = events_named("tkh:event");
  EXPECT_EQ(events[0].dump(),
            R"({"method":"run.changed","payload":{"b":1,"a":[2,{"z":0,"y":1}]}})");
  EXPECT_EQ(events[1].dump(), R"({"method":"ping","payload":7})");
}

TEST_F(HookFrames, TheSecretTkhRepeatsIsHiddenInEventsAndAnswers) {
  const std::string& secret = fake->secret();
  // The secret stands in the method, in a key and twice in a row inside a value, and none of these
  // may reach the page.
  fake->send_event("run." + secret, {{secret, {"a " + secret + secret, 1}}});
  ASSERT_TRUE(event_arrived(1));
  EXPECT_EQ(events_named("tkh:event")[0].dump(),
            R"({"method":"run.[secret]","payload":{"[secret]":["a [secret][secret]",1]}})");
  auto refused = send("agent.open", {{"fake", "error"}, {"error", "window-closed: " + secret}});
  EXPECT_EQ(answer_of(refused).get(),
            std::optional<HookAnswer>(std::unexpected(std::string("window-closed: [secret]"))));
  auto echoed = answer_of(send("agent.rename", {{"fake", "echo"}, {"title", secret}})).get();
  ASSERT_TRUE(echoed && *echoed);
  EXPECT_EQ((*echoed)->dump(), R"({"fake":"echo","title":"[secret]"})");
}

// Ids count up from 1 on each connection. Unlike in events, keys are sorted at every level: "z"
// and "a" go out as "a", "fake", "z", and the nested "d" and "c" swap places too.
TEST_F(HookFrames, RequestsGoOutNumberedWithKeysInByteOrderAndMeetTheirAnswers) {
  auto first =
      send("agent.prompt", nlohmann::json::parse(R"({"fake":"echo","z":1,"a":{"d":1,"c":2}})"));
  auto second = send("desk.focus", nlohmann::json::object());
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(second.id, 2u);
  auto echoed = answer_of(first).get();
  ASSERT_TRUE(echoed && *echoed);
  EXPECT_EQ((*echoed)->dump(), R"({"a":{"c":2,"d":1},"fake":"echo","z":1})");
  EXPECT_EQ(answer_of(second).get(), std::optional<HookAnswer>(ordered_json::object()));
  EXPECT_EQ(
      fake->received(),
      (std::vector<std::string>{
          R"({"id":1,"method":"agent.prompt","params":{"a":{"c":2,"d":1},"fake":"echo","z":1},"t":"request"})",
          R"({"id":2,"method":"desk.focus","params":{},"t":"request"})"}));
}

TEST_F(HookFrames, AnErrorTextReachesItsRequest) {
  auto pending = send("agent.new", {{"fake", "error"}, {"error", "window-closed: gone"}});
  EXPECT_EQ(answer_of(pending).get(),
            std::optional<HookAnswer>(std::unexpected(std::string("window-closed: gone"))));
}

// Guards the fake itself: a parameter of the wrong type must fall back to a default and not leave
// the request without an answer.
TEST_F(HookFrames, ParamsOfOtherTypesGetTheFakesDefaults) {
  const std::pair<nlohmann::json, HookAnswer> cases[] = {
      {{{"fake", 5}}, ordered_json::object()},
      {{{"fake", "error"}, {"error", 5}}, std::unexpected(std::string("unknown"))},
      {{{"fake", "not-ready"}, {"times", "x"}},
       std::unexpected(std::string("window-not-ready: still loading"))},
  };
  for (const auto& [params, answer] : cases) {
    SCOPED_TRACE(params.dump());
    auto answered = answer_of(send("desk.focus", params));
    // `get` would block forever if no answer came, so the bounded wait fails the test first.
    ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answered.get(), std::optional<HookAnswer>(answer));
  }
}

// The text "1" and the fraction 1.0 would both match request 1 if ids were converted loosely, and
// then the wrong result would arrive first. Id 99 is well formed but belongs to no request. None
// of them may use up the waiting slot, so the last line still finds it.
TEST_F(HookFrames, ARespondWithoutAWholeNumberIdIsDropped) {
  auto pending = send("agent.export", {{"fake", "never"}});
  ASSERT_EQ(pending.id, 1u);
  auto answer = answer_of(pending);
  fake->send_raw(R"({"t":"respond","id":"1","result":"text id"})"
                 "\n"
                 R"({"t":"respond","id":1.0,"result":"fraction"})"
                 "\n"
                 R"({"t":"respond","id":-1,"result":"negative"})"
                 "\n"
                 R"({"t":"respond","id":99,"result":"nobody waits"})"
                 "\n"
                 R"({"t":"respond","id":1,"result":"the answer"})"
                 "\n");
  EXPECT_EQ(answer.get(), std::optional<HookAnswer>(ordered_json("the answer")));
}

TEST_F(HookFrames, ALineOfFiveMebibytesIsSkippedAndTheNextOneRead) {
  std::string huge =
      R"({"t":"event","method":"huge","payload":")" + std::string(5 * 1024 * 1024, 'x') + "\"}\n";
  fake->send_raw(huge);
  fake->send_event("after", nullptr);
  ASSERT_TRUE(event_arrived(1));
  // Events keep their order, so "after" in first place shows that the huge one was dropped and is
  // not merely late.
  EXPECT_EQ(events_named("tkh:event")[0]["method"], "after");
  EXPECT_TRUE(connection->is_open());
}

TEST_F(HookFrames, TheEndOfTheStreamAnswersEveryPendingRequestAndClosesOnce) {
  auto one = send("agent.prompt", {{"fake", "never"}});
  auto two = send("agent.cancel", {{"fake", "never"}});
  auto first = answer_of(one);
  auto second = answer_of(two);
  // Both requests must have reached the fake before it hangs up, so that they are truly pending
  // when the stream ends.
  ASSERT_TRUE(fake->wait_received(2));
  fake->drop_connections();
  const std::optional<HookAnswer> closed =
      std::unexpected(std::string("disconnected: TKH closed the connection"));
  EXPECT_EQ(first.get(), closed);
  EXPECT_EQ(second.get(), closed);
  ASSERT_TRUE(eventually([&] { return hook->status() == HookStatusKind::Disconnected; }));
  EXPECT_FALSE(connection->is_open());
  EXPECT_EQ(hook->connection(), nullptr);
  EXPECT_EQ(hook->snapshot().error, "TKH closed the connection");
  // A single disconnected at the end shows that the closing is reported once, however many
  // requests were pending.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
  run(connection->wait_ended());  // returns at once once ended
  EXPECT_FALSE(connection->send_request("desk.hello", nlohmann::json::object()));
  // The last holder lets go: its queue closes.
  connection.reset();
}

// Code that wakes from `wait_ended` may try to reconnect at once. The status, the cleared
// connection and the wake-up must therefore all be in place before the waiters are released.
TEST_F(HookFrames, WhoeverWaitsForTheEndFindsTheBridgeToldOfItWithAWakeUpGiven) {
  auto after_end = [](std::shared_ptr<HookConnection> ended,
                      std::shared_ptr<HookState> state) -> Task<std::tuple<bool, bool, bool>> {
    co_await ended->wait_ended();
    co_return std::tuple(state->status() == HookStatusKind::Disconnected,
                         state->connection() == nullptr, state->wake_signal().take());
  };
  auto seen = asio::co_spawn(runtime.executor(), after_end(connection, hook), asio::use_future);
  fake->drop_connections();
  EXPECT_EQ(seen.get(), std::tuple(true, true, true));
}

TEST_F(HookFrames, ALineThatIsNotUtf8EndsTheConnection) {
  // The byte 0xc3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot complete it.
  // Unlike an overlong line, such a line is not skipped.
  fake->send_raw("{\"t\":\"event\",\"method\":\"\xc3\x28\"}\n");
  ASSERT_TRUE(eventually([&] { return !connection->is_open(); }));
  EXPECT_TRUE(events_named("tkh:event").empty());
  ASSERT_TRUE(eventually([&] { return hook->status() == HookStatusKind::Disconnected; }));
}

TEST(HookConnectionQueue, RefusesFramesPastItsBoundWhileNothingIsWritten) {
  Runtime runtime{1, 1};
  // This connection is never given a socket, so nothing drains its queue and the count depends on
  // the bound alone.
  HookConnection connection(runtime.executor(), HelloFrame{});
  std::size_t queued = 0;
  while (connection.send_request("desk.hello", nlohmann::json::object())) {
    // Ends the loop if no refusal ever comes; the count is then one past twice the bound and the
    // check below fails.
    if (++queued > 2 * HookConnection::kQueuedFrames) break;
  }
  EXPECT_EQ(queued, HookConnection::kQueuedFrames);
}

}  // namespace
}  // namespace brindle::testing
