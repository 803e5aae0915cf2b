// The outbox killed with SIGKILL over and over, first while it queues with the service out of
// reach, then while it flushes to the service come back: work.json is never torn, every write
// reaches the service at least once and a second time only when a kill came between its send
// and its line in the journal, and no temporary file outlives the next start. Runs ended under
// kills, each saved with its writes, are ended once: no write of theirs is lost or sent again
// but the one in flight.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/temp_folder_fixture.hpp"
#include "fakes/fake_backlog.hpp"
#include "fakes/killed_child.hpp"
#include "work/numbered_saves.hpp"
#include "work/work_records.hpp"
#include "work/work_state.hpp"

namespace brindle {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

constexpr int kWrites = 100;
constexpr int kMostRuns = 200;

class OutboxUnderKill : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    fakes::serve_fake_backlog(server);
  }

  // Runs the child until it ends, or kills it as soon as `kill_now` (lines it printed so far)
  // says so; true when it ended by itself, having done all it was asked.
  bool run_child(const std::vector<std::string>& args, const std::function<bool(int)>& kill_now) {
    std::vector<std::string> all = {OUTBOX_CHILD, (dir / "data").string()};
    all.insert(all.end(), args.begin(), args.end());
    if (!fakes::run_child_until_killed(std::move(all), kill_now)) return true;
    ++kills;
    return false;
  }

  // Whatever moment the kill came at, work.json reads whole.
  void expect_whole_file() {
    auto path = dir / "data" / "work.json";
    if (!std::filesystem::exists(path)) return;
    auto sessions = work_file_from_text(read_bytes(path));
    ASSERT_TRUE(sessions) << "after kill " << kills << ": " << sessions.error();
  }

  // Runs the child, killing it at a random point of its work (`progress` tells how far it got
  // from the lines it printed), until a run finishes.
  void run_until_done(const std::vector<std::string>& args,
                      const std::function<int(int)>& progress) {
    std::uniform_int_distribution<int> steps(1, 6);
    for (int run = 0; run < kMostRuns; ++run) {
      const int start = progress(0);
      const int kill_after = steps(random);
      bool done = run_child(args, [&](int lines) { return progress(lines) - start >= kill_after; });
      expect_whole_file();
      if (HasFatalFailure() || done) return;
    }
    FAIL() << "the child never finished in " << kMostRuns << " runs";
  }

  int comments_received() const {
    auto requests = server.requests();
    return static_cast<int>(std::ranges::count_if(requests, [](const fakes::RecordedRequest& r) {
      return r.method == "POST" && r.path().ends_with("/comments/");
    }));
  }

  // How often each comment body reached the service.
  std::map<std::string, int> arrivals() const {
    std::map<std::string, int> seen;
    for (const auto& request : server.requests()) {
      if (request.method == "POST" && request.path().ends_with("/comments/"))
        ++seen[json::parse(request.body).value("body", "")];
    }
    return seen;
  }

  // What reached the service of each ticket's end, in order: the outcome comment's body, which
  // names the process that saved the end, and "move" for the stage move.
  std::map<int, std::vector<std::string>> ends_by_ticket() const {
    std::map<int, std::vector<std::string>> ends;
    for (const auto& request : server.requests()) {
      const std::string path = request.path();
      auto ticket = [&] { return std::stoi(path.substr(path.find_first_of("0123456789"))); };
      if (request.method == "POST" && path.ends_with("/comments/"))
        ends[ticket()].push_back(json::parse(request.body).value("body", ""));
      else if (request.method == "PATCH")
        ends[ticket()].push_back("move");
    }
    return ends;
  }

  fakes::FakeHttpServer server;
  std::mt19937 random{20240501};
  int kills = 0;
};

TEST_F(OutboxUnderKill, EveryQueuedWriteReachesTheServiceAndTheFileIsNeverTorn) {
  run_until_done({"http://127.0.0.1:1/app", "queue", std::to_string(kWrites)},
                 [](int lines) { return lines; });
  const int queue_kills = kills;
  EXPECT_GE(queue_kills, 10);

  run_until_done({server.url("/app"), "flush"}, [this](int) { return comments_received(); });
  EXPECT_GE(kills - queue_kills, 10);

  auto sessions = work_file_from_text(read_bytes(dir / "data" / "work.json"));
  ASSERT_TRUE(sessions);
  for (const auto& session : *sessions) EXPECT_TRUE(session.pending_writes.empty());

  EXPECT_EQ(fakes::temporaries_left(dir / "data" / "work.json"), 0)
      << "the last start removed what the kills left";
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "work.journal"))
      << "work.json took in the last flush's journal";

  std::map<std::string, int> arrivals = this->arrivals();
  int repeated = 0;
  for (int n = 0; n < kWrites; ++n) {
    int times = arrivals["write-" + std::to_string(n)];
    EXPECT_GE(times, 1) << n;
    repeated += std::max(times - 1, 0);
  }
  EXPECT_EQ(arrivals.size(), static_cast<std::size_t>(kWrites));
  // A flush sends one write at a time, so each kill can leave at most one sent but unbooked.
  EXPECT_LE(repeated, kills - queue_kills);
}

TEST_F(OutboxUnderKill, ARunEndedUnderKillsIsEndedOnceWithEveryWriteOfItsEnd) {
  constexpr int kRuns = 40;
  run_until_done({server.url("/app"), "finish", std::to_string(kRuns)},
                 [this](int) { return comments_received(); });
  EXPECT_GE(kills, 10);
  run_until_done({server.url("/app"), "flush"}, [this](int) { return comments_received(); });

  auto sessions = work_file_from_text(read_bytes(dir / "data" / "work.json"));
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), static_cast<std::size_t>(kRuns));
  for (const auto& session : *sessions) {
    EXPECT_EQ(session.status, session.task_id % 2 ? "done" : "cancelled") << session.task_id;
    EXPECT_TRUE(session.pending_writes.empty()) << session.task_id;
  }
  // A kill between a send and its line in the journal sends that write again first thing once
  // the run's writes go on, so a write repeats only right after itself, once for each kill. A run
  // ended a second time sends a comment of another process, or its comment again after its move:
  // with the repeats taken out, each run's end is one comment and one move.
  std::map<int, std::vector<std::string>> ends = ends_by_ticket();
  EXPECT_EQ(ends.size(), static_cast<std::size_t>(kRuns));
  std::size_t repeated = 0;
  for (int ticket = 1; ticket <= kRuns; ++ticket) {
    std::vector<std::string> once = ends[ticket];
    once.erase(std::ranges::unique(once).begin(), once.end());
    repeated += ends[ticket].size() - once.size();
    EXPECT_THAT(once, ElementsAre(StartsWith("finish-" + std::to_string(ticket) + " by "), "move"))
        << "what reached the service of ticket " << ticket
        << "'s end: " << testing::PrintToString(ends[ticket]);
  }
  EXPECT_LE(repeated, static_cast<std::size_t>(kills));
}

// A save appends the session to the journal, or writes work.json from the texts kept for the
// sessions it did not change. Whenever a kill comes, the files hold a list the store really had:
// every save the child reported, each session as its last save left it, and nothing of a save
// after the last one they hold.
TEST_F(OutboxUnderKill, ASaveKilledAtAnyPointLeavesTheListBeforeOrAfterIt) {
  constexpr long long kSaves = 120;
  const auto path = dir / "data" / "work.json";
  // What the store holds: work.json, which reads whole, with the journal played over it.
  const auto held = [&] {
    auto loaded = load_work_file(path);
    EXPECT_TRUE(loaded && !loaded->keep_aside)
        << "after kill " << kills << ": " << (loaded ? "no list of ours" : loaded.error());
    return loaded ? loaded->sessions : Sessions{};
  };
  std::uniform_int_distribution<int> steps(1, 6);
  bool done = false;
  for (int run = 0; run < kMostRuns && !done; ++run) {
    const long long before = std::filesystem::exists(path) ? last_save(held()) : -1;
    const int kill_after = steps(random);
    int reported = 0;
    done = run_child({server.url("/app"), "save", std::to_string(kSaves)}, [&](int lines) {
      reported = lines;
      return lines >= kill_after;
    });
    if (!std::filesystem::exists(path)) continue;
    const Sessions sessions = held();
    ASSERT_EQ(sessions.size(), kSessionCap);
    const long long last = last_save(sessions);
    EXPECT_GE(last, before + reported) << "a save the child reported is gone";
    if (last < 0) continue;
    EXPECT_EQ(sessions.front().summary, "save-" + std::to_string(last));
    for (const auto& session : sessions) {
      // The last save of the ticket up to the last save held, if any: save n goes to ticket
      // 1 + n % 200.
      const auto cap = static_cast<long long>(kSessionCap);
      const long long ticket = static_cast<long long>(session.task_id);
      const long long own = last - ((last + 1 - ticket) % cap + cap) % cap;
      const std::string expected = own >= 0 ? "save-" + std::to_string(own) : std::string(300, 's');
      ASSERT_EQ(session.summary, expected)
          << "ticket " << session.task_id << " after kill " << kills;
    }
  }
  EXPECT_TRUE(done) << "the child never finished in " << kMostRuns << " runs";
  EXPECT_GE(kills, 10);
  EXPECT_EQ(last_save(held()), kSaves - 1);
  EXPECT_EQ(fakes::temporaries_left(path), 0) << "the last start removed what the kills left";
}

}  // namespace
}  // namespace brindle
