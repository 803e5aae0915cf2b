// The outbox killed with SIGKILL over and over, first while it queues with the service out of
// reach, then while it flushes to the service come back: work.json is never torn, and every
// write reaches the service at least once.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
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
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    int lines = 0;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      char buffer[256];
      for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        lines += static_cast<int>(std::count(buffer, buffer + got, '\n'));
      if (kill_now(lines)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::close(out[0]);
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
