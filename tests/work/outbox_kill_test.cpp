// The outbox killed with SIGKILL over and over, first while it queues with the service out of
// reach, then while it flushes to the service come back: work.json is never torn, and every
// write reaches the service at least once.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "core/temp_folder_fixture.hpp"
#include "fakes/fake_backlog.hpp"
#include "work/work_records.hpp"

extern char** environ;

namespace brindle {
namespace {

constexpr int kWrites = 100;
constexpr int kMostRuns = 400;

class OutboxUnderKill : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    fakes::serve_fake_backlog(server);
  }

  // Runs the child and kills it after `delay` unless it ended first; true when it ended by
  // itself, having done all it was asked.
  bool run_child(const std::vector<std::string>& args, std::chrono::microseconds delay) {
    std::vector<std::string> all = {OUTBOX_CHILD, (dir / "data").string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
      ++kills;
      return false;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return true;
  }

  // Whatever moment the kill came at, work.json reads whole.
  void expect_whole_file() {
    auto path = dir / "data" / "work.json";
    if (!std::filesystem::exists(path)) return;
    auto sessions = work_file_from_text(read_bytes(path));
    ASSERT_TRUE(sessions) << "after kill " << kills << ": " << sessions.error();
  }

  // Runs the child, killing it at random moments, until a run finishes.
  void run_until_done(const std::vector<std::string>& args) {
    // The child takes about a tenth of a second to start; then each write takes a few
    // milliseconds (work.json is flushed to the disk each time).
    std::uniform_int_distribution<int> delay_us(20'000, 400'000);
    for (int run = 0; run < kMostRuns; ++run) {
      bool done = run_child(args, std::chrono::microseconds(delay_us(random)));
      expect_whole_file();
      if (HasFatalFailure() || done) return;
    }
    FAIL() << "the child never finished in " << kMostRuns << " runs";
  }

  fakes::FakeHttpServer server;
  std::mt19937 random{20240501};
  int kills = 0;
};

TEST_F(OutboxUnderKill, EveryQueuedWriteReachesTheServiceAndTheFileIsNeverTorn) {
  run_until_done({"http://127.0.0.1:1/app", "queue", std::to_string(kWrites)});
  const int queue_kills = kills;
  EXPECT_GE(queue_kills, 3) << "the kills came too late to fall inside the queueing";

  run_until_done({server.url("/app"), "flush"});
  EXPECT_GE(kills - queue_kills, 3) << "the kills came too late to fall inside the flushing";

  auto sessions = work_file_from_text(read_bytes(dir / "data" / "work.json"));
  ASSERT_TRUE(sessions);
  for (const auto& session : *sessions) EXPECT_TRUE(session.pending_writes.empty());

  std::set<std::string> arrived;
  for (const auto& request : server.requests()) {
    if (request.method == "POST" && request.path().ends_with("/comments/"))
      arrived.insert(json::parse(request.body).value("body", ""));
  }
  for (int n = 0; n < kWrites; ++n)
    EXPECT_TRUE(arrived.contains("write-" + std::to_string(n))) << n;
  EXPECT_EQ(arrived.size(), static_cast<std::size_t>(kWrites));
}

}  // namespace
}  // namespace brindle
