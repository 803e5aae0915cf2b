#include "work/work_journal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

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
  EXPECT_EQ(journal_from_text(lines_of(bookings)), bookings);
}

TEST(WorkJournal, AnUnfinishedLastLineAndLinesThatAreNoBookingArePassedOver) {
  const Booking first{1, "a", Sent{}};
  const Booking last{1, "b", GivenUp{"x"}};
  const std::string torn = journal_line(Booking{1, "c", Sent{7}});
  const std::string text = journal_line(first) + "{\"task_id\": 1}\n" + "not json\n" +
                           R"({"task_id":1,"id":"d","sent":"7"})" + "\n" + journal_line(last) +
                           torn.substr(0, torn.size() - 1);
  EXPECT_EQ(journal_from_text(text), (std::vector<Booking>{first, last}));
  EXPECT_EQ(journal_from_text(""), std::vector<Booking>{});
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
  LoadedWork loaded = load_work_file(work_json());
  EXPECT_EQ(loaded.sessions, booked());
  EXPECT_TRUE(loaded.journal_held);
}

// A kill between the rename of work.json and the removal of the journal leaves both.
TEST_F(WorkJournalOnDisk, AJournalPlayedAgainOverTheWorkJsonThatTookItInChangesNothing) {
  write_bytes(work_json(), work_file_text(booked()));
  write_bytes(journal(), lines_of(bookings()));
  EXPECT_EQ(load_work_file(work_json()).sessions, booked());
}

TEST_F(WorkJournalOnDisk, ALineThatAKillCutShortIsNotPlayed) {
  write_bytes(work_json(), work_file_text(owing()));
  const std::string cut = journal_line(bookings()[0]);
  write_bytes(journal(), cut.substr(0, cut.size() - 1));
  EXPECT_EQ(load_work_file(work_json()).sessions, owing());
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

// What a journal that does not read recorded is not known: its writes stay owed, as a write in
// flight at a kill does, and the journal goes aside at the first write instead of away.
struct UnreadableJournal {
  const char* name;
  std::function<void(const fs::path&)> put;
  fs::file_type kept_as;

  friend void PrintTo(const UnreadableJournal& journal, std::ostream* out) { *out << journal.name; }
};

class UnreadableJournalAtStart : public WorkJournalOnDisk,
                                 public ::testing::WithParamInterface<UnreadableJournal> {
 protected:
  // load_work_file, which a FIFO in the journal's place must not hold for good: should it wait
  // for a writer, the test opens one so that it ends, and fails.
  LoadedWork load_in_bounded_time() {
    auto loading = std::async(std::launch::async, [this] { return load_work_file(work_json()); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the start waits on the journal";
      int writer = ::open(journal().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    return loading.get();
  }
};

TEST_P(UnreadableJournalAtStart, LeavesTheWritesOwedAndIsKeptAsideNotDeleted) {
  write_bytes(work_json(), work_file_text(owing()));
  GetParam().put(journal());
  LoadedWork loaded = load_in_bounded_time();
  EXPECT_EQ(loaded.sessions, owing());

  Runtime runtime(1, 1);
  WorkState work(runtime.executor(), work_json(), std::move(loaded));
  ASSERT_TRUE(work.fold_journal());
  EXPECT_EQ(fs::symlink_status(journal()).type(), GetParam().kept_as) << "untouched until a write";
  ASSERT_TRUE(work.change([](Sessions&) {}));
  EXPECT_EQ(fs::symlink_status(dir / "work.journal.unreadable").type(), GetParam().kept_as);
  EXPECT_FALSE(fs::exists(fs::symlink_status(journal())));
}

INSTANTIATE_TEST_SUITE_P(
    WorkJournalOnDisk, UnreadableJournalAtStart,
    ::testing::Values(
        UnreadableJournal{"fifo",
                          [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                          fs::file_type::fifo},
        UnreadableJournal{"endless_device",
                          [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
                          fs::file_type::symlink},
        UnreadableJournal{"empty_folder", [](const fs::path& path) { fs::create_directory(path); },
                          fs::file_type::directory},
        UnreadableJournal{"far_too_large",
                          [](const fs::path& path) {
                            write_bytes(path, "");
                            fs::resize_file(path, kJournalLimit + 1);
                          },
                          fs::file_type::regular}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkJournalOnDisk, AJournalThatMayNotBeReadIsKeptAsideWithWhatItRecorded) {
  write_bytes(work_json(), work_file_text(owing()));
  const std::string recorded = lines_of(bookings());
  write_bytes(journal(), recorded);
  fs::permissions(journal(), fs::perms::none);
  run_where_permissions_bind(dir, [&] {
    LoadedWork loaded = load_work_file(work_json());
    EXPECT_EQ(loaded.sessions, owing());
    Runtime runtime(1, 1);
    WorkState work(runtime.executor(), work_json(), std::move(loaded));
    ASSERT_TRUE(work.change([](Sessions&) {}));
    EXPECT_FALSE(fs::exists(journal()));
  });
  fs::permissions(dir / "work.journal.unreadable", fs::perms::owner_read);
  EXPECT_EQ(read_bytes(dir / "work.journal.unreadable"), recorded);
}

}  // namespace
}  // namespace brindle
