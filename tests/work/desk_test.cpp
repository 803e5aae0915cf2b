/*
 * Checks what the desk announces to the service and how the answer changes the status it stores. A
 * test of the first fixture sets the settings and the fake server's answer, announces, then
 * compares the recorded request bodies and the status, both of which carry over from one
 * announcement to the next. The second fixture goes through the application's commands instead, to
 * see that folders are checked, that the held loop is woken by a change, and that the page hears
 * of a new status.
 */
#include "work/desk.hpp"

#include <gtest/gtest.h>

#include "fakes/held_desk_loop.hpp"
#include "work_fixture.hpp"

namespace brindle {
namespace {

using fakes::FakeResponse;
using fakes::RecordedRequest;

constexpr std::uint64_t kIdle = 75;

// Takes the place of a real idle reading, so the body sent can be compared with a fixed 75
// seconds.
Task<std::optional<std::uint64_t>> idle_for_test() { co_return kIdle; }

class Desk : public fakes::WorkTest {
 protected:
  void SetUp() override {
    WorkTest::SetUp();
    settings.desk_label = "ann-laptop";
    settings.accept_work_requests = true;
    settings.autopilot.mode = "idle";
  }

  // True means that the stored status changed, not that the service accepted: a 404 that sets a
  // new error gives true, and a repeated signed-out call gives false.
  bool announce(bool signed_in = true) {
    ApiAccess access = api();
    const DeskAnnounce announce{.access = access,
                                .settings = settings,
                                .signed_in = signed_in,
                                .idle_seconds = idle_for_test,
                                .now = [this] { return clock_ms.load(); }};
    return run(announce_desk(desk, announce));
  }
  // Holds the bodies of earlier announcements too, in the order sent, so a test that announces
  // several times counts from the size it saw before.
  std::vector<json> bodies() {
    std::vector<json> sent;
    for (const auto& request : server.requests_to("/app/api/desks/"))
      sent.push_back(json::parse(request.body));
    return sent;
  }
  void answer_desk(FakeResponse response) {
    server.route("POST", "/app/api/desks/",
                 [response](const RecordedRequest&) { return response; });
  }

  DeskState desk{runtime.executor()};
};

TEST_F(Desk, AnnouncesItsSettingsIdleTimeAndFoldersAndKeepsTheAnswer) {
  json folders = json::parse(R"([{"path": "/src/harbour", "projects": [3]}])");
  ASSERT_TRUE(desk.store_folders(folders));
  EXPECT_TRUE(announce());
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_EQ(bodies()[0], json::parse(R"({
    "name": "ann-laptop", "accepts_requests": true, "shared": false,
    "autopilot": {"mode": "idle", "idle_minutes": 15, "max_runs": 2, "finish_running": true,
                  "board": null},
    "idle_seconds": 75, "folders": [{"path": "/src/harbour", "projects": [3]}]})"));
  EXPECT_EQ(desk_status_json(desk.status()).dump(),
            R"({"name":"ann-laptop","accepts_requests":true,"shared":false,"share_error":null,)"
            R"("id":1,"last_ok":1700000000000,"error":null,"signed_in":true})");
  clock_ms += 1;
  EXPECT_TRUE(announce()) << "every success is a change: last_ok is new";
}

TEST_F(Desk, SignedOutSendsNothingAndTellsOnlyTheChange) {
  ASSERT_TRUE(announce());
  // The first signed-out call resets the status to its defaults, which is a change; the second
  // finds those defaults already there. The one body counted below is from the signed-in call.
  EXPECT_TRUE(announce(false));
  EXPECT_EQ(desk.status(), DeskStatus{});
  EXPECT_FALSE(announce(false));
  EXPECT_EQ(bodies().size(), 1u);
}

TEST_F(Desk, AnAnswerWithoutSharedWhileSharingIsAskedExplainsIt) {
  settings.share_desk_with_org = true;
  // No field here is usable: name and accepts_requests have the wrong type and fall back to the
  // settings, the text id is dropped, and the missing shared counts as false.
  answer_desk(FakeResponse::json(200, R"({"id": "7", "name": 5, "accepts_requests": "yes"})"));
  announce();
  DeskStatus status = desk.status();
  EXPECT_FALSE(status.shared);
  EXPECT_EQ(status.share_error, "This Brindlewick does not offer desks to the organization yet.");
  EXPECT_EQ(status.name, "ann-laptop");
  EXPECT_TRUE(status.accepts_requests);
  EXPECT_EQ(status.id, std::nullopt);
}

struct LadderCase {
  const char* name;
  bool share;
  json refusals;               // for /test/desk
  std::vector<json> expected;  // the keys of each body sent, in order
  std::optional<std::string> share_error;
  // Whether the last announcement of the case was accepted; if not, the status must carry an error
  // and no share_error.
  bool ok;
};

TEST_F(Desk, RefusedSharingAndAnOlderServiceAreAnsweredWithPlainerAnnouncements) {
  // Keys stand in alphabetical order because json objects iterate that way, and the loop below
  // compares them as arrays. No folders are stored in this test, so that key is absent.
  const json full = {"accepts_requests", "autopilot", "idle_seconds", "name", "shared"};
  const json plainer = {"accepts_requests", "name", "shared"};
  const json plainest = {"accepts_requests", "name"};
  const std::string refused =
      "Brindlewick did not offer this desk to the organization: "
      "Desks are not shared in this organization.";
  // In the last case the first body asks for sharing and is refused, the second repeats it with
  // shared false and is refused for idle_seconds, and the third, without that key, passes; the
  // sharing refusal is still told. When name is refused no plainer body helps, since all three
  // carry it.
  const LadderCase cases[] = {
      {"sharing refused", true, {{"refuse_sharing", true}}, {full, full}, refused, true},
      {"sharing refused, not asked", false, {{"refuse_sharing", true}}, {full}, std::nullopt, true},
      {"no autopilot",
       false,
       {{"refuse_keys", {"autopilot"}}},
       {full, plainer},
       std::nullopt,
       true},
      {"no sharing at all",
       false,
       {{"refuse_keys", {"autopilot", "shared"}}},
       {full, plainer, plainest},
       std::nullopt,
       true},
      {"nothing new",
       false,
       {{"refuse_keys", {"name"}}},
       {full, plainer, plainest},
       std::nullopt,
       false},
      {"sharing refused by an older service",
       true,
       {{"refuse_sharing", true}, {"refuse_keys", {"idle_seconds"}}},
       {full, full, plainer},
       refused,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.share_desk_with_org = c.share;
    // A fresh status keeps an error or share_error of the previous case from reaching this one.
    desk.store_status(DeskStatus{});
    std::size_t before = bodies().size();
    tell_fake("/test/desk", c.refusals);
    announce();
    auto sent = bodies();
    ASSERT_EQ(sent.size() - before, c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      json keys = json::array();
      for (const auto& [key, value] : sent[before + i].items()) keys.push_back(key);
      EXPECT_EQ(keys, c.expected[i]) << i;
    }
    if (c.share && c.expected.size() > 1) {
      EXPECT_EQ(sent[before + 1]["shared"], false);
    }
    DeskStatus status = desk.status();
    EXPECT_EQ(status.share_error, c.ok ? c.share_error : std::nullopt);
    EXPECT_EQ(status.error.has_value(), !c.ok);
    tell_fake("/test/desk", json::object());
  }
}

TEST_F(Desk, AFailureKeepsTheLastGoodValuesAndTheNextSuccessClearsTheError) {
  ASSERT_TRUE(announce());
  DeskStatus good = desk.status();
  // Moving the clock makes an unchanged last_ok proof that the failures leave it alone.
  clock_ms += 45'000;

  answer_desk(FakeResponse::json(404, R"({"detail": "Not found."})"));
  EXPECT_TRUE(announce());
  DeskStatus failed = good;
  failed.error = "Brindlewick does not know desks yet, so the phone cannot see this computer.";
  EXPECT_EQ(desk.status(), failed);

  answer_desk(FakeResponse::json(500, R"({"detail": "down"})"));
  announce();
  EXPECT_EQ(desk.status().error, "Brindlewick said 500 Internal Server Error");
  EXPECT_EQ(desk.status().last_ok, good.last_ok);

  answer_desk(FakeResponse::json(200, R"({"id": 4, "name": "Ann's", "shared": true})"));
  ASSERT_TRUE(announce());
  EXPECT_EQ(desk.status().error, std::nullopt);
  EXPECT_EQ(desk.status().name, "Ann's");
  EXPECT_EQ(desk.status().last_ok, clock_ms.load());
}

class DeskCommands : public fakes::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fakes::serve_fake_backlog(server);
  }
};

TEST_F(DeskCommands, SettingFoldersChecksThemAndWakesTheLoopOnlyWhenTheyChanged) {
  // Asking woken() also forgets the wake it reports, so each check below speaks only of the
  // command just before it.
  fakes::HeldDeskLoop loop(*app);
  auto refused = call("desk_set_folders", {{"folders", {{{"name", "no path"}}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a folder's path is text of at most 1000 characters");
  EXPECT_FALSE(loop.woken());
  EXPECT_EQ(app->managed().desk->folders(), std::nullopt);

  json folders = json::parse(R"([{"path": "/src/a"}])");
  EXPECT_EQ(call("desk_set_folders", {{"folders", folders}}), Answer(nullptr));
  EXPECT_TRUE(loop.woken());
  EXPECT_EQ(call("desk_set_folders", {{"folders", folders}}), Answer(nullptr));
  EXPECT_FALSE(loop.woken()) << "the same list again";
  // An empty list differs from the stored list of one folder, so it counts as a change.
  EXPECT_EQ(call("desk_set_folders", {{"folders", json::array()}}), Answer(nullptr));
  EXPECT_TRUE(loop.woken());
}

TEST_F(DeskCommands, AnnouncingTellsThePageOfTheNewStatus) {
  store(KeyCredential{std::string(fakes::kFakePersonalKey)});
  auto status = call("desk_announce");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["signed_in"], true);
  EXPECT_EQ((*status)["id"], 1);
  EXPECT_EQ(call("desk_status"), status);
  auto events = app->events.events();
  auto told = std::ranges::find_if(events, [&](const auto& event) {
    return event.first == "desk:changed" && event.second == *status;
  });
  EXPECT_NE(told, events.end());
}

}  // namespace
}  // namespace brindle
