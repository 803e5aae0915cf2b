#include "work/work_journal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <tuple>

#include "core/temp_folder_fixture.hpp"
#include "fakes/unprivileged_child.hpp"
#include "work/work_state.hpp"

namespace brindle {
namespace {

namespace fs = std::filesystem;

std::string lines_of(const std::vector<Booking>& bookings) {
  std::string text;
  for (const auto& booking : bookings) text += journal_line(booking);
  return text;
}

std::vector<JournalEntry> entries_of(const std::vector<Booking>& bookings) {
  return {bookings.begin(), bookings.end()};
}

TEST(WorkJournal, EachKindOfBookingReadsBackFromItsLine) {
  const std::vector<Booking> bookings = {
      {1, "1-5-7", Sent{42}},
      {1, "1-5-8", Sent{}},
      {2, "2-5-9", Retry{3, 1'700'000'040'000, "comment was not written: \"503\"\n", {}}},
      {2, "2-5-9", Retry{4'294'967'295u, 9, "page", 1'700'000'000'000}},
      {3, "3-5-1", GivenUp{"work record was not written: Brindlewick said 400"}},
  };
  for (const auto& booking : bookings) {
    const std::string line = journal_line(booking);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
  }
  EXPECT_EQ(journal_from_text(lines_of(bookings)), entries_of(bookings));
}

TEST(WorkJournal, AWorkRecordGivenUpForAnEndedRunTakesTheTurnsOwedToItAlong) {
  Session ended{.task_id = 1, .conversation = "c", .status = "done"};
  ended.pending_writes = {{.id = "record", .path = "/api/tickets/1/work/", .record = "c"}};
  ended.turns_owed = {{.conversation = "c", .window = "w"}};
  Sessions sessions{ended};
  ASSERT_TRUE(apply_booking(sessions, {1, "record", GivenUp{"work record was not written"}}));
  EXPECT_EQ(sessions[0].record_error, "work record was not written");
  EXPECT_EQ(sessions[0].turns_owed, std::vector<OwedTurns>{});
}

// A record POST the service took without an id that reads links no record, and none will come
// for it: as when it is given up, what is owed to a conversation whose run is over goes with it.
TEST(WorkJournal, AWorkRecordTakenWithoutAnIdForAnEndedRunTakesTheTurnsOwedToItAlong) {
  struct Case {
    const char* what;
    const char* status;
    const char* sent;  // the conversation whose record POST is answered
    std::optional<std::uint64_t> record_id;
    std::vector<std::string> owed_after;
  };
  const Case cases[] = {
      {"the run's own, done", "done", "c2", std::nullopt, {"c1", "c0"}},
      {"the run's own, cancelled", "cancelled", "c2", std::nullopt, {"c1", "c0"}},
      {"the run's own, still live", "running", "c2", std::nullopt, {"c1", "c2", "c0"}},
      {"an earlier run's, the session live", "running", "c1", std::nullopt, {"c2", "c0"}},
      {"an id that reads links the record", "done", "c2", 42, {"c1", "c2", "c0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session{.task_id = 1, .conversation = "c2", .status = c.status};
    session.pending_writes = {{.id = "c1", .path = "/api/tickets/1/work/", .record = "c1"},
                              {.id = "c2", .path = "/api/tickets/1/work/", .record = "c2"}};
    session.turns_owed = {{.conversation = "c1", .window = "w"},
                          {.conversation = "c2", .window = "w"},
                          {.conversation = "c0", .window = "w", .record = 5}};
    Sessions sessions{session};
    ASSERT_TRUE(apply_booking(sessions, {1, c.sent, Sent{c.record_id}}));
    ASSERT_EQ(sessions[0].pending_writes.size(), 1u);
    EXPECT_NE(sessions[0].pending_writes[0].id, c.sent);
    std::vector<std::string> owed_after;
    for (const OwedTurns& owed : sessions[0].turns_owed) owed_after.push_back(owed.conversation);
    EXPECT_EQ(owed_after, c.owed_after) << "c1's record POST, while it waits, keeps what it owes";
    EXPECT_EQ(sessions[0].server_id, c.record_id);
  }
}

TEST(WorkJournal, AnUnfinishedLastLineAndLinesThatAreNoBookingArePassedOver) {
  const Booking first{1, "a", Sent{}};
  const Booking last{1, "b", GivenUp{"x"}};
  const std::string torn = journal_line(Booking{1, "c", Sent{7}});
  const std::string text = journal_line(first) + "{\"task_id\": 1}\n" + "not json\n" +
                           R"({"task_id":1,"id":"d","sent":"7"})" + "\n" + journal_line(last) +
                           torn.substr(0, torn.size() - 1);
  EXPECT_EQ(journal_from_text(text), entries_of({first, last}));
  EXPECT_EQ(journal_from_text(""), std::vector<JournalEntry>{});
}

// A saved session's line holds its whole record; played, the session goes first in place of the
// first of its ticket. A line that does not read, or a torn last one, loses nothing before it.
TEST(WorkJournal, ASavedSessionGoesFirstAndALineThatDoesNotReadLosesNothingBeforeIt) {
  Session running{.task_id = 2, .key = "HBR-2", .status = "running", .summary = "line\nbreak"};
  running.pending_writes.push_back({.id = "2-1", .label = "comment"});
  running.turns_owed.push_back({.conversation = "c", .window = "w", .record = 4});
  const Saved done{Session{.task_id = 3, .status = "done"}};
  const std::string torn = journal_line(Saved{Session{.task_id = 1, .key = "torn"}});
  const std::string text = journal_line(Saved{running}) + R"({"saved": {"task_id": "x"}})" + "\n" +
                           R"({"saved": 1})" + "\n" + journal_line(done) +
                           torn.substr(0, torn.size() - 1);
  const std::vector<JournalEntry> entries = journal_from_text(text);
  ASSERT_EQ(entries, (std::vector<JournalEntry>{Saved{running}, done}));

  Sessions sessions{Session{.task_id = 1}, Session{.task_id = 2, .key = "old"},
                    Session{.task_id = 2, .key = "second"}};
  for (const JournalEntry& entry : entries) play_entry(sessions, entry);
  EXPECT_EQ(sessions, (Sessions{done.session, running, Session{.task_id = 1},
                                Session{.task_id = 2, .key = "second"}}));
}

class WorkJournalOnDisk : public TempFolderTest {
 protected:
  fs::path work_json() const { return dir / "work.json"; }
  fs::path journal() const { return dir / "work.journal"; }

  static PendingWrite write(std::string id, std::optional<std::string> record = std::nullopt) {
    return {.id = std::move(id),
            .path = "/api/tickets/1/work/",
            .body = {{"conversation", "c"}},
            .label = "work record",
            .record = std::move(record),
            .fallback = Fallback{.path = "/api/tasks/1/comments/", .label = "comment"}};
  }
  // Ticket 1 owes a work record, a status and a suggestion; ticket 2 owes a comment.
  static Sessions owing() {
    Session first{.task_id = 1};
    first.pending_writes = {write("record", "c"), write("status", "c"), write("suggestion")};
    Session second{.task_id = 2};
    second.pending_writes = {write("comment")};
    return {first, second};
  }
  static std::vector<Booking> bookings() {
    return {{1, "record", Sent{42}},
            {2, "comment", Retry{1, 10'000, "comment was not written", 5}},
            {1, "status", GivenUp{"status was not written"}},
            {1, "gone", Sent{}},
            {9, "record", Sent{}}};
  }
  // What the bookings come to: the record linked, the status's fallback in its place, the
  // comment waiting; the bookings of a write or a session that is not there change nothing.
  static Sessions booked() {
    Sessions sessions = owing();
    Session& first = sessions[0];
    first.server_id = 42;
    first.server_conversation = "c";
    first.pending_writes = {{.id = "status-fallback",
                             .path = "/api/tasks/1/comments/",
                             .body = nullptr,
                             .label = "comment"},
                            write("suggestion")};
    PendingWrite& comment = sessions[1].pending_writes[0];
    comment.attempts = 1;
    comment.next_at = 10'000;
    comment.last_error = "comment was not written";
    comment.web_page_since = 5;
    return sessions;
  }
};

TEST_F(WorkJournalOnDisk, TheJournalIsPlayedOverWorkJsonAtStart) {
  write_bytes(work_json(), work_file_text(owing()));
  write_bytes(journal(), lines_of(bookings()));
  auto loaded = load_work_file(work_json());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->sessions, booked());
  EXPECT_TRUE(loaded->journal_held);
}

// A kill between the rename of work.json and the removal of the journal leaves both.
TEST_F(WorkJournalOnDisk, AJournalPlayedAgainOverTheWorkJsonThatTookItInChangesNothing) {
  write_bytes(work_json(), work_file_text(booked()));
  write_bytes(journal(), lines_of(bookings()));
  EXPECT_EQ(load_work_file(work_json())->sessions, booked());
}

TEST_F(WorkJournalOnDisk, ALineThatAKillCutShortIsNotPlayed) {
  write_bytes(work_json(), work_file_text(owing()));
  const std::string cut = journal_line(bookings()[0]);
  write_bytes(journal(), cut.substr(0, cut.size() - 1));
  EXPECT_EQ(load_work_file(work_json())->sessions, owing());
}

TEST_F(WorkJournalOnDisk, WorkJsonTakesTheJournalInAndTheJournalGoes) {
  write_bytes(work_json(), work_file_text(owing()));
  write_bytes(journal(), lines_of(bookings()));
  Runtime runtime(1, 1);
  WorkState work(runtime.executor(), work_json(), load_work_file(work_json()));
  ASSERT_TRUE(work.fold_journal());
  EXPECT_EQ(work_file_from_text(read_bytes(work_json())), booked());
  EXPECT_FALSE(fs::exists(journal()));

  fs::remove(work_json());
  ASSERT_TRUE(work.fold_journal());
  EXPECT_FALSE(fs::exists(work_json())) << "nothing left to take in, nothing written";
}

// What stands in the place of work.json or of the journal that is no file of ours is met again at
// every read: the start goes on from what reads, and the thing goes aside at the first write. What
// a journal that does not read recorded is not known: its writes stay owed, as a write in flight
// at a kill does, and the journal goes aside instead of away.
struct NoFileOfOurs {
  const char* name;
  std::function<void(const fs::path&)> put;
  fs::file_type kept_as;

  friend void PrintTo(const NoFileOfOurs& thing, std::ostream* out) { *out << thing.name; }
};

class NoFileOfOursAtStart
    : public WorkJournalOnDisk,
      public ::testing::WithParamInterface<std::tuple<std::string, NoFileOfOurs>> {
 protected:
  fs::path placed() const { return dir / std::get<0>(GetParam()); }
  const NoFileOfOurs& thing() const { return std::get<1>(GetParam()); }
  // What the start goes on from: nothing in place of work.json, what it holds in place of the
  // journal.
  Sessions read_from() const { return placed() == work_json() ? Sessions{} : owing(); }

  // load_work_file, which a FIFO in the file's place must not hold for good: should it wait for
  // a writer, the test opens one so that it ends, and fails.
  std::expected<LoadedWork, std::string> load_in_bounded_time() {
    auto loading = std::async(std::launch::async, [this] { return load_work_file(work_json()); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the start waits on " << placed();
      int writer = ::open(placed().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    return loading.get();
  }
};

TEST_P(NoFileOfOursAtStart, StartsFromWhatReadsAndKeepsTheThingAsideAtTheFirstWrite) {
  if (placed() != work_json()) write_bytes(work_json(), work_file_text(owing()));
  thing().put(placed());
  auto loaded = load_in_bounded_time();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->sessions, read_from());

  Runtime runtime(1, 1);
  WorkState work(runtime.executor(), work_json(), *std::move(loaded));
  ASSERT_TRUE(work.fold_journal());
  EXPECT_EQ(fs::symlink_status(placed()).type(), thing().kept_as) << "untouched until a write";
  ASSERT_TRUE(work.change([](Sessions&) {}));
  fs::path kept = placed();
  kept += ".unreadable";
  EXPECT_EQ(fs::symlink_status(kept).type(), thing().kept_as);
  EXPECT_EQ(work_file_from_text(read_bytes(work_json())), read_from());
  EXPECT_FALSE(fs::exists(fs::symlink_status(journal())));
}

INSTANTIATE_TEST_SUITE_P(WorkJournalOnDisk, NoFileOfOursAtStart,
                         ::testing::Combine(
                             ::testing::Values("work.json", "work.journal"),
                             ::testing::Values(NoFileOfOurs{"fifo",
                                                            [](const fs::path& path) {
                                                              ASSERT_EQ(
                                                                  ::mkfifo(path.c_str(), 0600), 0);
                                                            },
                                                            fs::file_type::fifo},
                                               NoFileOfOurs{"endless_device",
                                                            [](const fs::path& path) {
                                                              fs::create_symlink("/dev/zero", path);
                                                            },
                                                            fs::file_type::symlink},
                                               NoFileOfOurs{"empty_folder",
                                                            [](const fs::path& path) {
                                                              fs::create_directory(path);
                                                            },
                                                            fs::file_type::directory},
                                               NoFileOfOurs{"far_too_large",
                                                            [](const fs::path& path) {
                                                              write_bytes(path, "");
                                                              fs::resize_file(
                                                                  path, std::max(kWorkFileLimit,
                                                                                 kJournalLimit) +
                                                                            1);
                                                            },
                                                            fs::file_type::regular})),
                         [](const auto& info) {
                           std::string file = std::get<0>(info.param);
                           std::ranges::replace(file, '.', '_');
                           return file + "_" + std::get<1>(info.param).name;
                         });

// A file that is there but could not be read (denied here, as when too many files are open or the
// disk fails) may read at the next try: nothing of it is known, so the start takes nothing, and
// no change is made nor anything written over it or put aside until it reads.
TEST_F(WorkJournalOnDisk, AFileThatCannotBeReadFailsEveryChangeAndStaysAsItIsUntilItReads) {
  const auto add_ticket_3 = [](Sessions& sessions) {
    sessions.insert(sessions.begin(), Session{.task_id = 3});
  };
  Sessions read_late = booked();
  add_ticket_3(read_late);
  for (const fs::path& denied : {work_json(), journal()}) {
    SCOPED_TRACE(denied.filename().string());
    write_bytes(work_json(), work_file_text(owing()));
    write_bytes(journal(), lines_of(bookings()));
    const std::string held = read_bytes(denied);
    fs::permissions(denied, fs::perms::none);
    const auto refusal =
        std::unexpected("cannot read " + denied.string() + ": Permission denied (os error 13)");
    run_where_permissions_bind(dir, [&] {
      auto loaded = load_work_file(work_json());
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), refusal.error());
      Runtime runtime(1, 1);
      WorkState work(runtime.executor(), work_json(), std::move(loaded));
      EXPECT_EQ(work.change(add_ticket_3), refusal);
      EXPECT_EQ(work.fold_journal(), refusal);
      EXPECT_EQ(work.sessions(), Sessions{}) << "nothing changed";
      EXPECT_FALSE(work.loaded());

      fs::permissions(denied, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(read_bytes(denied), held);
      for (const fs::path& file : {work_json(), journal()}) {
        fs::path kept = file;
        kept += ".unreadable";
        EXPECT_FALSE(fs::exists(kept)) << kept;
      }
      ASSERT_TRUE(work.change(add_ticket_3));
      EXPECT_EQ(work.sessions(), read_late) << "read once it reads, the journal played over it";
      EXPECT_EQ(work_file_from_text(read_bytes(work_json())), read_late);
      EXPECT_FALSE(fs::exists(journal()));
    });
  }
}

// A journal that outlived the rewrite which took it in (a kill before its removal) plays only
// what came after the take-in naming the file now there: a saved session must not undo a later
// change nor bring back a removed one.
TEST(WorkJournal, OnlyTheLinesAfterTheTakeInOfTheFileThereArePlayedOverIt) {
  const std::string taken_file = R"({"sessions": []})";
  const Saved before{Session{.task_id = 1, .status = "running"}};
  const Saved after{Session{.task_id = 2, .status = "running"}};
  const TakenIn taken{file_fingerprint(taken_file)};
  const TakenIn other{file_fingerprint(R"({"sessions": [{"task_id": 1}]})")};
  struct Case {
    const char* what;
    std::vector<JournalEntry> journal;
    std::vector<JournalEntry> played;
  };
  const Case cases[] = {
      {"no take-in", {before, after}, {before, after}},
      {"taken in, then more", {before, taken, after}, {after}},
      {"taken in last", {before, after, taken}, {}},
      {"a take-in of another file, whose rename never came",
       {before, other, after},
       {before, other, after}},
      {"the last take-in of this file counts", {taken, before, taken, after}, {after}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    for (const JournalEntry& entry : c.journal) text += "\n" + journal_line(entry);
    EXPECT_EQ(journal_from_text(text), c.journal) << "a blank line is passed over";
    EXPECT_EQ(entries_over(journal_from_text(text), taken_file), c.played);
  }
  EXPECT_NE(file_fingerprint("ab"), file_fingerprint("ba"));
}

}  // namespace
}  // namespace brindle
