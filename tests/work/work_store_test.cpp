/*
 * Drives the work commands of a whole application on a temporary folder and compares what comes
 * out of them: the reply, the "work:changed" events, the list in memory, and what reads back from
 * work.json with work.journal played over it. A test puts its files in place, calls start(), then
 * sends sessions as JSON the way the page does. The saves show which members come from the page
 * and which the store keeps from its own copy. The later tests make reading or writing fail and
 * check that a refused command leaves memory, files and events as they were.
 */
#include "work/work_store.hpp"

#include <gtest/gtest.h>

#include "core/temp_folder_fixture.hpp"
#include "fakes/app_harness.hpp"
#include "fakes/file_size_limit.hpp"
#include "fakes/run_task.hpp"
#include "fakes/unprivileged_child.hpp"
#include "work_fixture.hpp"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using fakes::AppHarness;
using ordered_json = nlohmann::ordered_json;

// Keeps the files of a test below dir and holds one application at a time. app is null until
// start() has run, so save() and changes() need a start() before them.
class WorkStore : public TempFolderTest {
 protected:
  // Not created here: start() makes the folder when it has sessions to write, and a test that
  // places files by hand makes it itself.
  fs::path data() const { return dir / "data"; }
  fs::path work_json() const { return data() / "work.json"; }

  // The application on a data folder whose work.json holds `sessions` (nothing when none).
  AppHarness& start(std::optional<Sessions> sessions = std::nullopt) {
    // An empty list still writes a work.json, while no argument leaves the folder as it is. The
    // second is how a test starts the application again on what an earlier one stored.
    if (sessions) {
      fs::create_directories(data());
      write_bytes(work_json(), work_file_text(*sessions));
    }
    // The new application is built before the old one held here is destroyed, so for a moment both
    // exist. A test that needs the old one gone first calls app.reset() beforehand.
    app = std::make_unique<AppHarness>(data());
    return *app;
  }
  // numbered(1, 3) gives tickets 1, 2, 3 in that order. The front of a list is the session saved
  // last, so a higher number stands for one left unsaved for longer.
  static Sessions numbered(std::uint64_t first, std::uint64_t count) {
    Sessions sessions;
    for (std::uint64_t id = first; id < first + count; ++id)
      sessions.push_back(Session{.task_id = id});
    return sessions;
  }
  // Repeated numbers stay, so a list with two sessions of one ticket shows as {1, 2, 1}.
  static std::vector<std::uint64_t> ids(const Sessions& sessions) {
    std::vector<std::uint64_t> found;
    for (const auto& s : sessions) found.push_back(s.task_id);
    return found;
  }
  // What the store holds: work.json, which reads, with the journal played over it.
  Sessions on_disk() {
    // EXPECT and not ASSERT, as the fatal form of gtest cannot be used in a function that returns
    // a value. A failed read marks the test as failed and gives an empty list.
    auto loaded = load_work_file(work_json());
    EXPECT_TRUE(loaded && !loaded->keep_aside) << (loaded ? "no list of ours" : loaded.error());
    return loaded ? loaded->sessions : Sessions{};
  }
  // Takes JSON and not a Session, so that a test can leave members out or send some that the store
  // must not take from the page.
  fakes::PageResult save(const json& session, const json& writes = json::array()) {
    return app->call("work_save", {{"session", session}, {"writes", writes}});
  }
  // The write that makes the work record of ticket 1's run in `conversation`.
  static json record_write(const char* conversation) {
    // The conversation stands here twice: in the body, and in "record", by which the store matches
    // this write to the turns owed and to a record already made.
    return json::array({{{"method", "POST"},
                         {"path", "/api/tickets/1/work/"},
                         {"body", {{"desk", "this computer"}, {"conversation", conversation}}},
                         {"label", "work record"},
                         {"record", conversation}}});
  }
  // In the order they were sent, and counted from the start of the present application, since the
  // event list belongs to it.
  std::vector<ordered_json> changes() {
    std::vector<ordered_json> payloads;
    for (const auto& [name, payload] : app->events.events()) {
      if (name == "work:changed") payloads.push_back(payload);
    }
    return payloads;
  }

  std::unique_ptr<AppHarness> app;
};

// Ticket 2 stood second and ends up first. The empty pending_writes, server_id 99 and the null
// record_error that the page sends all lose to the stored values, so the status is the one member
// that changes.
TEST_F(WorkStore, SavingPutsTheSessionFirstAndKeepsTheOutboxMembersOfTheStoredOne) {
  Session owed{.task_id = 2, .server_id = 7, .server_conversation = "c", .record_error = "x"};
  owed.pending_writes.push_back({.id = "w", .label = "comment"});
  start(Sessions{Session{.task_id = 1}, owed});

  auto reply = save({{"task_id", 2},
                     {"status", "running"},
                     {"pending_writes", json::array()},
                     {"server_id", 99},
                     {"server_conversation", "page"},
                     {"record_error", nullptr}});
  ASSERT_TRUE(reply) << reply.error();
  Session expected = owed;
  expected.status = "running";
  EXPECT_EQ(on_disk(), (Sessions{expected, Session{.task_id = 1}}));
  // One save gives one event, and the event carries the same list as the reply and the files.
  EXPECT_EQ(*reply, sessions_json(on_disk()));
  EXPECT_EQ(changes(), std::vector<ordered_json>{*reply});

  // There is no stored session to take the outbox members from, and those of the page are still
  // not accepted: server_id 5 and the write "p" are dropped.
  ASSERT_TRUE(save({{"task_id", 3}, {"server_id", 5}, {"pending_writes", {{{"id", "p"}}}}}));
  EXPECT_EQ(on_disk().front(), Session{.task_id = 3}) << "a new ticket owes nothing yet";
}

// The finished turn, its digest, the move and the cancel it owes are the page's, as the last turn
// is: a save keeps what the page sends, and a save without them takes their defaults.
TEST_F(WorkStore, SavingKeepsTheFinishedTurnItsDigestAndTheOwedMoveCancelAndFollowUpThePageSends) {
  // The stored values differ from those sent below, so that a save which kept the old ones would
  // show: finished_turn goes from 3 to 6 and move_owed from "review" to "done".
  Session stored{.task_id = 1, .conversation = "c1", .last_turn = 4};
  stored.finished_turn = 3;
  stored.finished_digest = "old";
  stored.move_owed = "review";
  start(Sessions{stored});

  auto reply = save({{"task_id", 1},
                     {"conversation", "c1"},
                     {"last_turn", 6},
                     {"finished_turn", 6},
                     {"finished_digest", "9f86d081"},
                     {"move_owed", "done"},
                     {"cancel_owed", "c1"},
                     {"follow_up_owed",
                      {{"words", "go"},
                       {"text", "go\n[rules]"},
                       {"key", "krv-desk-1-5"},
                       {"conversation", "c1"},
                       {"since", 6},
                       {"asked", "brindle-1-20240501100000"}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(on_disk().front().finished_turn, 6u);
  EXPECT_EQ(on_disk().front().finished_digest, "9f86d081");
  EXPECT_EQ(on_disk().front().move_owed, "done");
  EXPECT_EQ((*reply)[0]["finished_turn"], 6);
  EXPECT_EQ((*reply)[0]["finished_digest"], "9f86d081");
  EXPECT_EQ((*reply)[0]["move_owed"], "done");
  EXPECT_EQ(on_disk().front().cancel_owed, "c1");
  EXPECT_EQ((*reply)[0]["cancel_owed"], "c1");
  EXPECT_EQ(on_disk().front().follow_up_owed, (FollowUpOwed{.words = "go",
                                                            .text = "go\n[rules]",
                                                            .key = "krv-desk-1-5",
                                                            .conversation = "c1",
                                                            .since = 6,
                                                            .asked = "brindle-1-20240501100000"}));
  EXPECT_EQ((*reply)[0]["follow_up_owed"]["key"], "krv-desk-1-5");
  EXPECT_EQ(changes().back(), *reply);

  // Leaving a member out does not mean leaving it alone: it falls back to nullopt or to the empty
  // string.
  ASSERT_TRUE(save({{"task_id", 1}, {"conversation", "c1"}}));
  EXPECT_EQ(on_disk().front().finished_turn, std::nullopt);
  EXPECT_EQ(on_disk().front().finished_digest, "");
  EXPECT_EQ(on_disk().front().move_owed, std::nullopt);
  EXPECT_EQ(on_disk().front().cancel_owed, std::nullopt);
  EXPECT_EQ(on_disk().front().follow_up_owed, std::nullopt);

  // A turn is unsigned, so -1 fails the reading of the session and the whole save with it.
  auto refused = save({{"task_id", 1}, {"finished_turn", -1}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().dump().find("invalid value: integer `-1`, expected u64"),
            std::string::npos)
      << refused.error();
}

// A start TKH answered neither ask for is the page's: a save keeps it, one without it clears it.
TEST_F(WorkStore, SavingKeepsAStartTkhAnsweredNeitherAskFor) {
  start(Sessions{Session{.task_id = 1}});
  auto reply = save({{"task_id", 1}, {"start_unanswered", true}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(on_disk().front().start_unanswered);
  EXPECT_EQ((*reply)[0]["start_unanswered"], true);

  // The flag is not one of the members the store keeps from its own copy, so one plain save is
  // enough to clear it.
  ASSERT_TRUE(save({{"task_id", 1}}));
  EXPECT_FALSE(on_disk().front().start_unanswered);
}

// The run a start replaced is the page's: a save keeps it and gives it back, the application
// started again lists it as saved, and a save without it clears it.
TEST_F(WorkStore, SavingKeepsTheRunAStartReplacedAcrossARestart) {
  start(Sessions{Session{.task_id = 1}});
  // ended_at goes in as null and has to come back as null rather than vanish, or the comparisons
  // with the replies below would fail.
  const json replaced = {{"conversation", "c1"},
                         {"status", "done"},
                         {"agent_name", "Veldra"},
                         {"started_at", "2024-05-01T09:00:00.000Z"},
                         {"ended_at", nullptr},
                         {"error", "Stopped in TKH."},
                         {"last_turn", 3},
                         {"finished_turn", 1},
                         {"finished_digest", "9f86d081"}};
  auto reply = save({{"task_id", 1}, {"conversation", "c2"}, {"replaced_run", replaced}});
  ASSERT_TRUE(reply) << reply.error();
  // The reply is an ordered_json and replaced is a json. Going through text gives both the same
  // type, so the comparison is of content and not of member order.
  EXPECT_EQ(json::parse((*reply)[0]["replaced_run"].dump()), replaced);
  // ended_at is left out here, as the null of the JSON reads as an unset member.
  const ReplacedRun kept{.conversation = "c1",
                         .status = "done",
                         .agent_name = "Veldra",
                         .started_at = "2024-05-01T09:00:00.000Z",
                         .error = "Stopped in TKH.",
                         .last_turn = 3,
                         .finished_turn = 1,
                         .finished_digest = "9f86d081"};
  EXPECT_EQ(on_disk().front().replaced_run, kept);

  // The first application is gone before the second opens the folder, so the list that follows can
  // come from the files alone.
  app.reset();
  start();
  auto listed = app->call("work_list");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(json::parse((*listed)[0]["replaced_run"].dump()), replaced);

  // Null and a missing member clear alike. The run is saved once more in between, so that the
  // second way has something to clear.
  ASSERT_TRUE(save({{"task_id", 1}, {"conversation", "c2"}, {"replaced_run", nullptr}}));
  EXPECT_EQ(on_disk().front().replaced_run, std::nullopt);
  ASSERT_TRUE(save({{"task_id", 1}, {"conversation", "c2"}, {"replaced_run", replaced}}));
  ASSERT_TRUE(save({{"task_id", 1}, {"conversation", "c2"}}));
  EXPECT_EQ(on_disk().front().replaced_run, std::nullopt);
}

// The uploader reads an owed conversation in the window TKH has for its folder now: each entry
// keeps the folder of its run, and the run's own entry follows the folder as it follows the window.
TEST_F(WorkStore, EachConversationOwedKeepsTheFolderOfItsRun) {
  start();
  // Reads the files again at each call, so each check is of what was stored and not of what is in
  // memory.
  const auto owed = [this] { return on_disk().front().turns_owed; };
  // Each save brings the creation of its record, and nothing in this test sends it. That waiting
  // write lets the entry of c1 outlive the move to c2; without it the entry would be dropped as
  // owed to a record that is not coming.
  const auto saved_in = [&](const char* conversation, const char* folder) {
    return save({{"task_id", 1},
                 {"conversation", conversation},
                 {"window", "w1"},
                 {"window_path", folder},
                 {"turns_owed", json::array()}},
                record_write(conversation));
  };

  // The window is w1 in all three saves, so a difference between the entries comes from the folder
  // or the conversation.
  ASSERT_TRUE(saved_in("c1", "/src/a"));
  EXPECT_EQ(owed(),
            (std::vector<OwedTurns>{{.conversation = "c1", .window = "w1", .folder = "/src/a"}}));
  ASSERT_TRUE(saved_in("c1", "/src/b"));
  EXPECT_EQ(owed(),
            (std::vector<OwedTurns>{{.conversation = "c1", .window = "w1", .folder = "/src/b"}}))
      << "the run's own entry follows its folder";
  // From here on c1 is not the conversation of the session any more, so /src/c goes to the new
  // entry and c1 stays at /src/b.
  ASSERT_TRUE(saved_in("c2", "/src/c"));
  EXPECT_EQ(owed(),
            (std::vector<OwedTurns>{{.conversation = "c1", .window = "w1", .folder = "/src/b"},
                                    {.conversation = "c2", .window = "w1", .folder = "/src/c"}}))
      << "an earlier run's entry keeps its own";
}

// A run's turns are owed from the save that brings its conversation until the page says its record
// holds them all; an earlier run's stay owed after the ticket is worked again.
TEST_F(WorkStore, EachConversationASaveBringsOwesItsTurnsUntilThePageSettlesThem) {
  start();
  const auto owed = [this] { return on_disk().front().turns_owed; };
  ASSERT_TRUE(save({{"task_id", 1}, {"status", "starting"}}));
  EXPECT_EQ(owed(), std::vector<OwedTurns>{}) << "no conversation yet";

  // The conversation is new to the stored session, which is what adds the entry. Its record stays
  // unset because the POST that makes it is still waiting.
  ASSERT_TRUE(save({{"task_id", 1}, {"conversation", "c1"}, {"window", "w1"}}, record_write("c1")));
  EXPECT_EQ(owed(), (std::vector<OwedTurns>{{.conversation = "c1", .window = "w1"}}));
  ASSERT_TRUE(save(
      {{"task_id", 1}, {"conversation", "c1"}, {"window", "w2"}, {"turns_owed", json::array()}}));
  EXPECT_EQ(owed(), (std::vector<OwedTurns>{{.conversation = "c1", .window = "w2"}}))
      << "the page's copy is not the outbox's; the run's window is followed";

  // c1 stays owed beside c2 because the POST for its record, queued two saves earlier, still
  // waits.
  ASSERT_TRUE(save({{"task_id", 1}, {"conversation", "c2"}, {"window", "w2"}}, record_write("c2")));
  EXPECT_EQ(owed(), (std::vector<OwedTurns>{{.conversation = "c1", .window = "w2"},
                                            {.conversation = "c2", .window = "w2"}}));

  // Settling names one conversation, so the entry of c2 is untouched. The page is told of it by an
  // event, as after a save.
  auto settled = app->call("work_turns_sent", {{"taskId", 1}, {"conversation", "c1"}});
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(owed(), (std::vector<OwedTurns>{{.conversation = "c2", .window = "w2"}}));
  EXPECT_EQ(changes().back(), *settled);
  ASSERT_TRUE(app->call("work_turns_sent", {{"taskId", 1}, {"conversation", "c2"}}));
  // The conversation is the stored one and the session does not come back from an ended status, so
  // nothing adds the entry again.
  ASSERT_TRUE(save({{"task_id", 1}, {"conversation", "c2"}, {"status", "done"}}));
  EXPECT_EQ(owed(), std::vector<OwedTurns>{}) << "a settled run owes nothing again";

  EXPECT_TRUE(app->call("work_turns_sent", {{"taskId", 9}, {"conversation", "c2"}}))
      << "a ticket without a session changes nothing";
  // A call that does not name the conversation is refused.
  EXPECT_FALSE(app->call("work_turns_sent", {{"taskId", 1}}));
}

// A follow-up resumes an ended run in its own conversation: what the agent writes from then on is
// owed to the run's record as before.
TEST_F(WorkStore, ASaveThatResumesAnEndedRunOwesItsTurnsToItsRecordAgain) {
  // A run that is over, with its record 7 made and nothing owed.
  Session ended{.task_id = 1,
                .conversation = "c1",
                .window = "w1",
                .status = "done",
                .server_id = 7,
                .server_conversation = "c1"};
  start(Sessions{ended});
  const auto owed = [this] { return on_disk().front().turns_owed; };
  // The window and the folder differ from the stored ones, so that the new entry shows where it
  // takes them from: the save, not the stored session.
  const auto saved_as = [&](const char* status) {
    return save({{"task_id", 1},
                 {"conversation", "c1"},
                 {"window", "w2"},
                 {"window_path", "/src/a"},
                 {"status", status}});
  };

  ASSERT_TRUE(saved_as("done"));
  EXPECT_EQ(owed(), std::vector<OwedTurns>{}) << "saved again as it ended";
  // Going from done to running is the resumption. The entry has record 7 at once, since
  // server_conversation says that this record belongs to c1.
  ASSERT_TRUE(saved_as("running"));
  EXPECT_EQ(owed(), (std::vector<OwedTurns>{
                        {.conversation = "c1", .window = "w2", .record = 7, .folder = "/src/a"}}));

  // Settled first, so that an entry found after the next save could only come from that save.
  // Going from running to waiting does not leave an ended status, so none is added.
  ASSERT_TRUE(app->call("work_turns_sent", {{"taskId", 1}, {"conversation", "c1"}}));
  ASSERT_TRUE(saved_as("waiting"));
  EXPECT_EQ(owed(), std::vector<OwedTurns>{}) << "a live run saved again is no resumption";
}

// The agent of a cancelled run may write on after the end: a save that shows a later turn owes the
// conversation to its record again, so that what it writes reaches the record across a quit.
TEST_F(WorkStore, ASaveOfAnEndedRunWithALaterTurnOwesItsTurnsAgain) {
  Session ended{.task_id = 1,
                .conversation = "c1",
                .window = "w1",
                .status = "cancelled",
                .last_turn = 2,
                .server_id = 7,
                .server_conversation = "c1"};
  start(Sessions{ended});
  const auto owed = [this] { return on_disk().front().turns_owed; };
  // The status is cancelled before and after, so last_turn is what decides whether an entry is
  // added.
  const auto saved_at = [&](int last_turn) {
    return save({{"task_id", 1},
                 {"conversation", "c1"},
                 {"window", "w1"},
                 {"window_path", "/src/a"},
                 {"status", "cancelled"},
                 {"last_turn", last_turn}});
  };

  ASSERT_TRUE(saved_at(2));
  EXPECT_EQ(owed(), std::vector<OwedTurns>{}) << "no turn past its last";
  // 3 is past the stored 2. The incoming session is measured against the stored one, so this has
  // to be worked out before the stored one is replaced.
  ASSERT_TRUE(saved_at(3));
  EXPECT_EQ(owed(), (std::vector<OwedTurns>{
                        {.conversation = "c1", .window = "w1", .record = 7, .folder = "/src/a"}}));
  ASSERT_TRUE(app->call("work_turns_sent", {{"taskId", 1}, {"conversation", "c1"}}));
  // The stored last_turn is 3 by now, so the save that owed the turns a moment ago adds nothing
  // this time.
  ASSERT_TRUE(saved_at(3));
  EXPECT_EQ(owed(), std::vector<OwedTurns>{}) << "the same turn again owes nothing";
}

// A new start replaces the ticket's ended run before the page heard every turn of it, as one the
// person wrote in TKH just before: the replaced conversation stays owed to its record.
TEST_F(WorkStore, ASaveThatReplacesARunsConversationKeepsItOwedToItsRecord) {
  Session ended{.task_id = 1,
                .conversation = "c1",
                .window = "w1",
                .window_path = "/src/a",
                .status = "cancelled",
                .last_turn = 1,
                .server_id = 7,
                .server_conversation = "c1"};
  start(Sessions{ended});
  const auto owed = [this] { return on_disk().front().turns_owed; };
  // What is owed is described by the stored session: its window w1, its folder /src/a and its
  // record 7, not the /src/b of the save that replaces it.
  const OwedTurns c1{.conversation = "c1", .window = "w1", .record = 7, .folder = "/src/a"};

  ASSERT_TRUE(save({{"task_id", 1}, {"status", "starting"}, {"window_path", "/src/b"}}));
  EXPECT_EQ(owed(), std::vector<OwedTurns>{c1}) << "a start with no conversation yet";
  // The stored session has no conversation by now, so there is nothing more to carry over, and the
  // entry of c1 is neither doubled nor changed.
  ASSERT_TRUE(save({{"task_id", 1}, {"status", "starting"}, {"window_path", "/src/b"}}));
  EXPECT_EQ(owed(), std::vector<OwedTurns>{c1}) << "owed once";
  // The two entries stay for different reasons: c1 has a record, while c2 has none yet but its
  // POST waits.
  ASSERT_TRUE(
      save({{"task_id", 1}, {"conversation", "c2"}, {"window", "w2"}, {"window_path", "/src/b"}},
           record_write("c2")));
  EXPECT_EQ(owed(), (std::vector<OwedTurns>{
                        c1, {.conversation = "c2", .window = "w2", .folder = "/src/b"}}));

  ASSERT_TRUE(app->call("work_turns_sent", {{"taskId", 1}, {"conversation", "c1"}}));
  ASSERT_TRUE(app->call("work_turns_sent", {{"taskId", 1}, {"conversation", "c2"}}));
  // Here c2 is the conversation being replaced. It is owed again without a record number, as its
  // POST has not gone out. c1 was replaced earlier, so its settling holds.
  ASSERT_TRUE(save({{"task_id", 1}, {"status", "starting"}, {"window_path", "/src/c"}}));
  EXPECT_EQ(owed(),
            (std::vector<OwedTurns>{{.conversation = "c2", .window = "w2", .folder = "/src/b"}}))
      << "settled before, and replaced while its record is still coming";
}

// A record that was never made, nor will be, can take no turns: what was owed to it goes once
// its run is over, rather than keeping the session for good.
TEST_F(WorkStore, TurnsOwedToARecordNeverMadeGoOnceTheirRunIsOver) {
  Session running{.task_id = 1, .conversation = "c2", .window = "w1", .status = "running"};
  // One entry for each outcome: c1 has neither a record nor a waiting POST, c2 is the live run and
  // its POST waits, and c0 is from an earlier run but has record 5.
  running.turns_owed = {{.conversation = "c1", .window = "w1"},
                        {.conversation = "c2", .window = "w1"},
                        {.conversation = "c0", .window = "w1", .record = 5}};
  running.pending_writes = {{.id = "record", .path = "/api/tickets/1/work/", .record = "c2"}};
  start(Sessions{running});
  const auto owed_to = [this] {
    std::vector<std::string> conversations;
    // The named copy keeps the list alive while the loop walks a member of it.
    const Sessions stored = on_disk();
    for (const auto& owed : stored.front().turns_owed) conversations.push_back(owed.conversation);
    return conversations;
  };
  const auto saved_as = [&](const char* status) {
    return save({{"task_id", 1}, {"conversation", "c2"}, {"window", "w1"}, {"status", status}});
  };

  // An ordinary save is enough to drop c1; the entries are gone through as part of it.
  ASSERT_TRUE(saved_as("running"));
  EXPECT_EQ(owed_to(), (std::vector<std::string>{"c2", "c0"}))
      << "an earlier run's conversation with no record and none coming goes; the live run stays";
  // Now the run of c2 is over as well, and its waiting POST is all that keeps the entry: with the
  // status done and no such write it would go.
  ASSERT_TRUE(saved_as("done"));
  EXPECT_EQ(owed_to(), (std::vector<std::string>{"c2", "c0"})) << "its record is still coming";
}

// The list runs from the last saved to the longest unsaved and is cut to 200. Saving 500 makes
// 201, so one must go: seen from the back, 200 owes a write and 199 owes turns, which leaves 198.
// Saving 501 takes 197 in the same way.
TEST_F(WorkStore, TheCapDropsTheLeastRecentlySavedSessionsThatOweNothing) {
  Sessions full = numbered(1, 200);
  // Indexes count from 0 and tickets from 1, so full[199] is ticket 200, full[198] is 199 and
  // full[150] is 151.
  full[199].pending_writes.push_back({.id = "owed"});
  full[198].turns_owed.push_back({.conversation = "c", .window = "w", .record = 4});
  full[150].pending_writes.push_back({.id = "owed too"});
  start(full);
  ASSERT_TRUE(save({{"task_id", 500}}));
  ASSERT_TRUE(save({{"task_id", 501}}));
  auto kept = ids(on_disk());
  // Sessions that owe something count towards the 200: the cut passes over them and takes others
  // in their place.
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept[0], 501u);
  EXPECT_EQ(kept[1], 500u);
  EXPECT_EQ(kept.back(), 200u) << "the oldest session still owes a write";
  EXPECT_EQ(std::ranges::count(kept, 199u), 1) << "it still owes its record turns";
  EXPECT_EQ(std::ranges::count(kept, 198u), 0);
  EXPECT_EQ(std::ranges::count(kept, 197u), 0);
  EXPECT_EQ(std::ranges::count(kept, 151u), 1);
}

// 230 sessions less the removed ticket 1 are 229. The cut takes the 29 at the back, tickets 202 to
// 230, and leaves 2 to 201.
TEST_F(WorkStore, AListLongerThanTheCapIsLoadedWholeAndCutAtTheFirstWrite) {
  start(numbered(1, 230));
  // Reading alone loses nothing: the sessions beyond the cap stay in memory until a change is
  // written.
  EXPECT_EQ(app->managed().work->sessions().size(), 230u);
  ASSERT_TRUE(app->call("work_remove", {{"taskId", 1}}));
  auto kept = ids(on_disk());
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front(), 2u);
  EXPECT_EQ(kept.back(), 201u);
}

// A list may hold a ticket twice, and the two commands treat that differently: a save replaces the
// first match and puts it in front, while a removal takes both.
TEST_F(WorkStore, RemovingTakesEverySessionOfTheTicketAndAlwaysWritesAndTells) {
  start(Sessions{Session{.task_id = 1, .key = "first"}, Session{.task_id = 2},
                 Session{.task_id = 1, .key = "second"}});
  ASSERT_TRUE(save({{"task_id", 1}, {"key", "saved"}}));
  EXPECT_EQ(ids(on_disk()), (std::vector<std::uint64_t>{1, 2, 1}));
  EXPECT_EQ(on_disk()[2].key, "second") << "a save replaces the first of two";

  auto removed = app->call("work_remove", {{"taskId", 1}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(ids(on_disk()), (std::vector<std::uint64_t>{2}));

  // With the file deleted, its return shows that a removal which finds no session still writes.
  fs::remove(work_json());
  auto unchanged = app->call("work_remove", {{"taskId", 42}});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(*unchanged, *removed);
  EXPECT_EQ(ids(on_disk()), (std::vector<std::uint64_t>{2}));
  // One event for the save and one for each of the two removals, the one that found nothing
  // included.
  EXPECT_EQ(changes().size(), 3u);

  ASSERT_TRUE(app->call("work_remove", {{"taskId", 2}}));
  // Compared byte for byte: two spaces of indent, the empty list on one line and no newline at the
  // end.
  EXPECT_EQ(read_bytes(work_json()), "{\n  \"sessions\": []\n}");
  EXPECT_EQ(*app->call("work_list"), ordered_json::array());
}

TEST_F(WorkStore, AtStartWorkJsonTakesInTheJournalOfTheOutbox) {
  Session owing{.task_id = 1};
  owing.pending_writes.push_back({.id = "w", .label = "comment"});
  fs::create_directories(data());
  // The journal says that write w of ticket 1 was sent, while the work.json that start() puts
  // beside it still owes that write.
  write_bytes(data() / "work.journal", journal_line(Booking{1, "w", Sent{}}));
  start(Sessions{owing});
  // The booking has taken the write off, so what is left equals a session that owes nothing.
  EXPECT_EQ(on_disk(), Sessions{Session{.task_id = 1}});
  EXPECT_FALSE(fs::exists(data() / "work.journal"));
  EXPECT_EQ(app->call("work_list"), sessions_json(on_disk()));
}

// After the first write, a save appends its session to the journal and leaves work.json as it
// was; the next start has work.json take the journal in.
TEST_F(WorkStore, ASaveGoesToTheJournalAndWorkJsonTakesItInAtStart) {
  start(numbered(1, 3));
  // The first save of an application rewrites work.json, here to the order 2, 1, 3. The next one
  // can then be appended to the journal.
  ASSERT_TRUE(save({{"task_id", 2}}));
  // These bytes must outlast both the second save and the call of fold_journal(), neither of which
  // may touch work.json here.
  const std::string written = read_bytes(work_json());
  ASSERT_TRUE(save({{"task_id", 3}, {"status", "running"}}));
  EXPECT_EQ(read_bytes(work_json()), written);
  EXPECT_TRUE(fs::exists(data() / "work.journal"));
  EXPECT_EQ(ids(on_disk()), (std::vector<std::uint64_t>{3, 2, 1}));
  EXPECT_EQ(on_disk().front().status, "running");
  // The journal holds a saved session but no booking, so this call succeeds and leaves both files
  // as they are.
  ASSERT_TRUE(app->managed().work->fold_journal());
  EXPECT_EQ(read_bytes(work_json()), written) << "the end of a flush takes in bookings alone";

  start();
  EXPECT_FALSE(fs::exists(data() / "work.journal"));
  // Reads the text of work.json by itself, without the journal, to show that the order 3, 2, 1 now
  // stands in the file.
  EXPECT_EQ(ids(*work_file_from_text(read_bytes(work_json()))),
            (std::vector<std::uint64_t>{3, 2, 1}));
  EXPECT_EQ(app->call("work_list"), sessions_json(on_disk()));
}

// A kill between work.json's rename and the journal's removal leaves the journal, with the
// take-in of the file that took it in as its last line: the removed session stays removed.
TEST_F(WorkStore, AJournalLeftBehindByTheRewriteThatTookItInBringsNothingBack) {
  start(numbered(1, 2));
  // This save rewrites work.json, so the next one, of ticket 3, is what the journal below holds.
  ASSERT_TRUE(save({{"task_id", 2}}));
  ASSERT_TRUE(save({{"task_id", 3}}));
  const std::string journal = read_bytes(data() / "work.journal");
  ASSERT_FALSE(journal.empty());
  // The removal rewrites work.json without ticket 3 and takes the journal away. The test then puts
  // the journal back by hand.
  ASSERT_TRUE(app->call("work_remove", {{"taskId", 3}}));
  ASSERT_FALSE(fs::exists(data() / "work.journal"));
  // The last line carries the fingerprint of the present work.json. The match says that the lines
  // before it are in that file already, so they are not played again; without it the save of
  // ticket 3 would bring the session back.
  write_bytes(data() / "work.journal",
              journal + "\n" + journal_line(TakenIn{file_fingerprint(read_bytes(work_json()))}));
  EXPECT_EQ(ids(on_disk()), (std::vector<std::uint64_t>{2, 1}));
  start();
  EXPECT_EQ(ids(app->managed().work->sessions()), (std::vector<std::uint64_t>{2, 1}));
}

// The journal never grows past work.json: the save that would take it there rewrites work.json,
// which takes the journal in.
TEST_F(WorkStore, TheJournalIsTakenInBeforeItGrowsPastWorkJson) {
  // The long summary makes work.json larger than 10000 bytes, which leaves the journal room for
  // many short saves before it reaches that size.
  start(Sessions{Session{.task_id = 1, .summary = std::string(10000, 's')}});
  ASSERT_TRUE(save({{"task_id", 1}, {"summary", std::string(10000, 's')}}));
  const fs::path journal = data() / "work.journal";
  int rewrites = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string summary = "save-" + std::to_string(i);
    ASSERT_TRUE(save({{"task_id", 2}, {"summary", summary}}));
    // No journal after a save means that this save rewrote work.json and took the journal in.
    if (!fs::exists(journal))
      ++rewrites;
    else
      EXPECT_LE(fs::file_size(journal), fs::file_size(work_json()));
    // The newest summary must read back whichever of the two ways the save went.
    EXPECT_EQ(on_disk().front().summary, summary);
  }
  // At least one rewrite shows that the limit was reached within the 60 saves; otherwise the size
  // check above would prove little.
  EXPECT_GT(rewrites, 0);
  EXPECT_LE(rewrites, 4) << "most saves go to the journal";
}

// A folder in the place of work.json refuses the save as before, though the journal beside it
// would take the line: the journal is only ever played over a work.json of ours.
TEST_F(WorkStore, ASaveThatWorkJsonRefusesIsRefusedThoughTheJournalCouldTakeIt) {
  start(numbered(1, 2));
  ASSERT_TRUE(save({{"task_id", 1}}));
  // This save is in the journal alone: work.json has the order 1, 2, and the journal makes it 2,
  // 1. Reading the list back at the end therefore needs both files.
  ASSERT_TRUE(save({{"task_id", 2}}));
  const std::string journal = read_bytes(data() / "work.journal");
  const Sessions before = app->managed().work->sessions();
  // Moved and not deleted, as it is put back for the last check. A file cannot be renamed onto a
  // folder, so the rewrite fails at its last step.
  fs::rename(work_json(), data() / "kept");
  fs::create_directory(work_json());

  auto reply = save({{"task_id", 1}, {"status", "running"}});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(
      reply.error().get<std::string>().starts_with("cannot write " + work_json().string() + ": "))
      << reply.error();
  // The running status of the refused save must not stay in memory either.
  EXPECT_EQ(app->managed().work->sessions(), before);
  // The earlier lines have to survive the failed rewrite, because the save of ticket 2 is in no
  // other file. What was added is cut off after their length and parsed on its own.
  const std::string after = read_bytes(data() / "work.journal");
  EXPECT_TRUE(after.starts_with(journal)) << after;
  EXPECT_EQ(journal_from_text(after.substr(journal.size())).size(), 1u)
      << "only the take-in of the file whose rename never came";

  // With the real work.json back, the added line bears the fingerprint of a file that is not
  // there. It does not count, and the journal is played as before.
  fs::remove(work_json());
  fs::rename(data() / "kept", work_json());
  EXPECT_EQ(on_disk(), before);
}

TEST_F(WorkStore, AnUnreadableFileStartsEmptyAndIsKeptAsideBeforeTheFirstWrite) {
  // The second task_id is text and not a number. One such entry makes the whole file unreadable,
  // so ticket 1 is not picked out of it.
  const std::string broken = R"({"sessions": [{"task_id": 1}, {"task_id": "2"}]})";
  fs::create_directories(data());
  write_bytes(work_json(), broken);
  start();
  EXPECT_TRUE(app->managed().work->sessions().empty());
  EXPECT_EQ(read_bytes(work_json()), broken) << "left as it is until something is saved";
  // The old content has to be put aside before the new goes in, since the save would otherwise
  // replace the one copy of it.
  ASSERT_TRUE(save({{"task_id", 3}}));
  EXPECT_EQ(read_bytes(data() / "work.json.unreadable"), broken);
  EXPECT_EQ(ids(on_disk()), (std::vector<std::uint64_t>{3}));

  // By now work.json is one the store wrote itself, so the second save has nothing to put aside.
  ASSERT_TRUE(save({{"task_id", 4}}));
  EXPECT_EQ(read_bytes(data() / "work.json.unreadable"), broken) << "kept aside once";
}

// The page hears why instead of an empty list, which would tell it that no run is there; the work
// loop takes the file in once it reads and tells the page.
TEST_F(WorkStore, AFileThatCannotBeReadIsReportedToThePageAndTakenInOnceItReads) {
  fs::create_directories(data());
  // Unlike a broken file, this one is well formed and merely closed for now. Starting empty and
  // saving over it would lose tickets 1 and 2.
  write_bytes(work_json(), work_file_text(numbered(1, 2)));
  const std::string stored = read_bytes(work_json());
  fs::permissions(work_json(), fs::perms::none);
  const auto refusal = std::unexpected(
      Answer("cannot read " + work_json().string() + ": Permission denied (os error 13)"));
  // Permission bits do not hold back root, so the checks go through this helper instead of
  // standing directly in the test.
  run_where_permissions_bind(dir, [&] {
    start();
    // All three commands give the same error, the one from reading the file, and none of them
    // sends an event.
    EXPECT_EQ(app->call("work_list"), refusal);
    EXPECT_EQ(save({{"task_id", 3}}), refusal);
    EXPECT_EQ(app->call("work_remove", {{"taskId", 1}}), refusal);
    EXPECT_TRUE(changes().empty());

    fs::permissions(work_json(), fs::perms::owner_read | fs::perms::owner_write);
    // The refused save and removal left the bytes alone, and a file that merely could not be
    // opened is not put aside as a broken one would be.
    EXPECT_EQ(read_bytes(work_json()), stored);
    EXPECT_FALSE(fs::exists(data() / "work.json.unreadable"));
    const AppStates& states = app->managed();
    ApiAccess access{states.state->http(), app->runtime.blocking_pool(), *states.tokens};
    // One pass run by hand, in which the store reads the file again. Its event is the first that
    // the page gets.
    fakes::run_task(app->runtime, work_loop_pass(*states.work, access,
                                                 states.state->settings_snapshot(), app->events));
    EXPECT_EQ(changes(), std::vector<ordered_json>{sessions_json(numbered(1, 2))});
    ASSERT_TRUE(save({{"task_id", 3}}));
    // Ticket 3 stands in front of 1 and 2, so the save went on top of the list taken in and not on
    // top of an empty one.
    EXPECT_EQ(ids(on_disk()), (std::vector<std::uint64_t>{3, 1, 2}));
  });
}

TEST_F(WorkStore, EachUnreadableFileIsKeptAsideUnderANameOfItsOwn) {
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"work.json.unreadable", "first"},
      {"work.json.unreadable.2", "second"},
      {"work.json.unreadable.3", "third"}};
  fs::create_directories(data());
  for (const auto& [name, broken] : kept) {
    write_bytes(work_json(), broken);
    // A new application for each round, so that the file just spoiled is read at a start and then
    // met by a first write.
    start();
    ASSERT_TRUE(save({{"task_id", 3}}));
  }
  // Compared after the last round, so that a later file written over an earlier one would show.
  for (const auto& [name, broken] : kept) EXPECT_EQ(read_bytes(data() / name), broken) << name;
}

// The counterpart of the tests above: a first write over a file that reads leaves no copy beside
// it.
TEST_F(WorkStore, AReadableFileIsNeverKeptAside) {
  start(numbered(1, 1));
  ASSERT_TRUE(save({{"task_id", 3}}));
  EXPECT_FALSE(fs::exists(data() / "work.json.unreadable"));
}

TEST_F(WorkStore, AFailedWriteFailsTheCommandTellsNothingAndChangesNothing) {
  fs::create_directories(dir);
  // A plain file in the place of the folder makes creating the folder fail. start() gets no
  // sessions here, as it would have to write them into that folder.
  write_bytes(data(), "a file where the data folder would be");
  start();
  auto reply = save({{"task_id", 5}});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(
      reply.error().get<std::string>().starts_with("cannot create " + data().string() + ": "))
      << reply.error();
  EXPECT_TRUE(changes().empty());
  // The refused session is not kept in memory, so the page is not shown one that a restart would
  // lose.
  EXPECT_TRUE(app->managed().work->sessions().empty());
  EXPECT_EQ(*app->call("work_list"), ordered_json::array());
}

// The session is parsed before the store is touched, so not even an empty work.json appears.
TEST_F(WorkStore, ASessionThatDoesNotReadFailsTheSaveBeforeAnythingIsStored) {
  start();
  auto reply = save({{"task_id", -1}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().dump().find("invalid value: integer `-1`, expected u64"),
            std::string::npos)
      << reply.error();
  EXPECT_FALSE(fs::exists(work_json()));
}

// A transition and the writes it brings reach work.json in one write, so that a restart finds
// both or neither: the run is neither finished twice nor missing a write.
TEST_F(WorkStore, SavingWithWritesQueuesThemBehindTheStoredOnesInTheSameWrite) {
  // Record 7 belongs to conversation c, the one that the status write below names.
  Session owed{.task_id = 2, .server_id = 7, .server_conversation = "c"};
  owed.pending_writes.push_back({.id = "w", .label = "work record"});
  start(Sessions{owed});
  const json comment = {{"method", "POST"},
                        {"path", "/api/tasks/2/comments/"},
                        {"body", {{"body", "Done."}}},
                        {"label", "outcome comment"}};
  // {session} is a placeholder and has to be stored as it stands, even though record 7 is known
  // already. It is accepted because the write names its record.
  const json status = {{"method", "PATCH"},
                       {"path", "/api/work/{session}/"},
                       {"body", {{"status", "done"}}},
                       {"label", "work status"},
                       {"record", "c"}};

  auto reply = app->call("work_save", {{"session", {{"task_id", 2}, {"status", "done"}}},
                                       {"writes", {comment, status}}});
  ASSERT_TRUE(reply) << reply.error();
  Session saved = on_disk().front();
  EXPECT_EQ(saved.status, "done");
  ASSERT_EQ(saved.pending_writes.size(), 3u);
  // The stored write keeps its place in front, and the new ones follow in the order they were
  // given.
  EXPECT_EQ(saved.pending_writes[0].id, "w");
  EXPECT_EQ(saved.pending_writes[1].label, "outcome comment");
  EXPECT_EQ(saved.pending_writes[1].body, comment["body"]);
  EXPECT_EQ(saved.pending_writes[2].path, "/api/work/{session}/");
  EXPECT_EQ(saved.pending_writes[2].record, "c");
  // The page sends no id with a write. The store gives it one that begins with the number of the
  // ticket.
  EXPECT_TRUE(saved.pending_writes[1].id.starts_with("2-"));
  EXPECT_EQ(*reply, sessions_json(on_disk()));
}

// The page brings a record's creation whenever it cannot tell that the store has it, as a save of
// its still out may have been refused; the store makes each record once.
TEST_F(WorkStore, ASaveBringingTheCreationOfARecordMadeOrOnItsWayQueuesItOnce) {
  // The same path, label and record as record_write() brings, so the stored creation and the
  // incoming one are for the same thing.
  const auto creation = [](const char* conversation) {
    return PendingWrite{
        .id = "w", .path = "/api/tickets/1/work/", .label = "work record", .record = conversation};
  };
  struct Case {
    const char* name;
    Session stored;
    std::size_t creations;  // of the record of c2, once the save is kept
  };
  Session on_its_way{.task_id = 1, .conversation = "c2"};
  on_its_way.pending_writes.push_back(creation("c2"));
  Session old_on_its_way{.task_id = 1, .conversation = "c1"};
  old_on_its_way.pending_writes.push_back(creation("c1"));
  // One creation of c2 is expected in each case but the one where its record is made. Record 40
  // settles the matter when server_conversation is c2; when it is c1, it says nothing about c2.
  const std::vector<Case> cases{
      {"nothing stored", Session{.task_id = 1}, 1},
      {"on its way", on_its_way, 1},
      {"made", Session{.task_id = 1, .server_id = 40, .server_conversation = "c2"}, 0},
      {"the record of the replaced conversation made",
       Session{.task_id = 1, .server_id = 40, .server_conversation = "c1"}, 1},
      {"the record of the replaced conversation on its way", old_on_its_way, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The application goes before its folder is removed, so that each case starts with nothing
    // left over from the last.
    app.reset();
    fs::remove_all(data());
    start(Sessions{c.stored});
    json writes = record_write("c2");
    // The same creation twice in one save: one queued a moment ago has to be noticed just like one
    // that was stored before.
    writes.push_back(writes.front());
    ASSERT_TRUE(save({{"task_id", 1}, {"status", "running"}, {"conversation", "c2"}}, writes));
    const Sessions stored = on_disk();
    const auto& pending = stored.front().pending_writes;
    // Counts by record, so the waiting creation of c1 in the last case is not taken for one of c2.
    EXPECT_EQ(std::ranges::count(pending, std::optional<std::string>("c2"), &PendingWrite::record),
              static_cast<std::ptrdiff_t>(c.creations));
  }
}

TEST_F(WorkStore, AWriteTheAllowListRefusesFailsTheSaveAndNothingChanges) {
  start(Sessions{Session{.task_id = 2, .status = "running"}});
  const std::string before = read_bytes(work_json());
  const json comment = {{"method", "POST"},
                        {"path", "/api/tasks/2/comments/"},
                        {"body", {{"body", "Done."}}},
                        {"label", "outcome comment"}};
  // The status write of the transition test without its "record" member, so nothing says which
  // record {session} stands for.
  json unnamed = {{"method", "PATCH"},
                  {"path", "/api/work/{session}/"},
                  {"body", {{"status", "done"}}},
                  {"label", "work status"}};

  // The acceptable comment comes first in the list. Had the writes been queued one by one while
  // they were checked, it would be left behind when the second is refused.
  auto reply = app->call("work_save", {{"session", {{"task_id", 2}, {"status", "done"}}},
                                       {"writes", {comment, unnamed}}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "only a work record's transition names {session}");
  EXPECT_EQ(read_bytes(work_json()), before);
  EXPECT_EQ(app->managed().work->sessions().front().status, "running");
  EXPECT_TRUE(changes().empty());
}

// Works on the store directly through save_session(), with no application around it, so that the
// limit on file size covers the save and little else.
class SaveOnAFullDisk : public fakes::WorkTest {};

// A save that work.json refuses is taken back whole, so that no flush sends the writes it brought
// while a restart would find the transition still to do, and would do it again.
TEST_F(SaveOnAFullDisk, ChangesNothingInMemoryNorOnDiskAndSendsNothing) {
  Session running = session(2);
  running.status = "running";
  Session done = running;
  done.status = "done";
  Sessions full;  // the cap, owing nothing: a new ticket's save cuts the least recently saved
  for (std::uint64_t id = 100; id < 100 + kSessionCap; ++id) full.push_back(session(id));
  struct Case {
    const char* what;
    Sessions stored;
    Session saved;
    std::vector<json> writes;
  };
  // If kept, the first save would leave a done status and two waiting writes behind. The second
  // would leave a new session in front and one missing at the back, as the list is already at the
  // cap.
  const Case cases[] = {
      {"a transition with its writes", {session(1), running}, done, {comment(2), comment(2, "x")}},
      {"a new ticket into a full list", full, session(500), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.stored);
    // A change that does nothing but has to succeed before the limit is set. The failure below can
    // then be put down to the limit, and before holds what the store had left on disk.
    ASSERT_TRUE(work->change([](Sessions&) {}));
    const std::string before = read_bytes(dir / "work.json");
    std::vector<WriteRequest> writes;
    for (const json& write : c.writes) writes.push_back(*write_request_from_json(write));

    // Starts out as a success with an empty list, so the check for failure can pass only if the
    // call itself failed.
    std::expected<Sessions, std::string> saved;
    {
      // The limit lasts as long as this object. The block ends it before the checks, since the
      // flush below must run without it.
      fakes::FileSizeLimit full_disk(16);
      saved = save_session(*work, c.saved, writes);
    }
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("cannot write " + (dir / "work.json").string() + ": "))
        << saved.error();
    // For the full list this also means that the session cut from the back is in its old place
    // again.
    EXPECT_EQ(sessions_json(work->sessions()), sessions_json(c.stored));
    EXPECT_EQ(read_bytes(dir / "work.json"), before);
    // The limit is lifted by now, so a write still waiting in memory would go out with this flush
    // and show in the counts.
    EXPECT_EQ(flush(), FlushCounts{});
    EXPECT_EQ(taken().size(), 0u) << "nothing of the refused save goes out";
  }
}

}  // namespace
}  // namespace brindle
