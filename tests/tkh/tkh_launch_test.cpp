/*
 * Starts a real program as TKH and follows tkh_launch from its checks to the connection. A launch
 * first needs a program and a folder, then tells "starting", starts the program on the folder and
 * waits for a hook file that leads to a live TKH. Tests that need TKH already running use a
 * FakeCompanion inside the test process instead. What the started program was given is read from
 * workspaces.txt in its data folder, and a missing file there shows that nothing was started.
 */
#include "tkh/tkh_launch.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/environment_fixture.hpp"
#include "hook_fixture.hpp"
#include "platform/folders.hpp"
#include "tkh/hook_loop.hpp"

namespace brindle::testing {
namespace {

namespace fs = std::filesystem;

// TKH as the application starts it: the fake companion's program, configured as TKH's path, in
// a data folder of the test's own (APPDATA, inherited by what is started).
class TkhLaunch : public HookFixture {
 protected:
  void SetUp() override {
    HookFixture::SetUp();
    environment.set("APPDATA", (dir / "appdata").string());
    environment.set("LOCALAPPDATA", (dir / "local").string());
    // A delay set outside the test would be inherited by the started program and slow each launch.
    environment.set("BRINDLE_FAKE_TKH_START_DELAY_MS", std::nullopt);
    fs::create_directories(workspace);
    hook = launch_state();
  }

  void TearDown() override {
    // Comes first because the process id is read from the hook.json in the test's folder, which
    // must still be there.
    stop_launched();
    HookFixture::TearDown();
  }

  std::shared_ptr<HookState> launch_state(HookTimings timings = short_timings()) {
    timings.launch_poll = 20ms;
    return std::make_shared<HookState>(runtime.executor(), tkh_data_dir() / "hook.json",
                                       BRINDLE_FAKE_TKH, sink, timings);
  }

  std::expected<HookStatus, HookError> launch(std::string folder, bool force = false) {
    return run(tkh_launch(hook, std::move(folder), force));
  }

  // The workspaces the fake's program was started with.
  std::string started_with() const { return read_bytes(tkh_data_dir() / "workspaces.txt"); }

  // Ends the program a launch started, by the process id its hook.json names.
  void stop_launched() {
    auto file = read_hook_file(tkh_data_dir() / "hook.json");
    // A FakeCompanion runs inside the test, so its hook.json names the test's own process, which
    // the signal would end.
    if (!file || file->pid == static_cast<std::uint32_t>(::getpid())) return;
    ::kill(static_cast<pid_t>(file->pid), SIGTERM);
    // Waits until the program has taken its hook file away, so that it does not work in the folder
    // while that is being cleared.
    eventually([&] { return !fs::exists(tkh_data_dir() / "hook.json"); });
  }

  ScopedEnvironment environment;
  // The space in the name shows that the folder reaches the program as one argument.
  fs::path workspace = dir / "my work";
};

TEST_F(TkhLaunch, StartsTkhOnTheFolderWaitsPastAStaleHookFileAndConnects) {
  // Left behind by a TKH that crashed: its socket is gone.
  fs::create_directories(tkh_data_dir());
  // The write returns an error if there is one, hence the ASSERT_FALSE.
  ASSERT_FALSE(write_file_atomically(
      tkh_data_dir() / "hook.json",
      R"({"protocol":1,"socket":"/nowhere/tkh.sock","secret":"stale-9f3c1d","pid":0,"started_at":5})"));
  secrets.push_back("stale-9f3c1d");
  auto status = launch(workspace.string());
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->status, HookStatusKind::Connected);
  EXPECT_EQ(status->client, "Fake TKH");
  // The program writes one line for each start, so this also shows that it was started just once.
  EXPECT_EQ(started_with(), workspace.string() + "\n");
  auto words = statuses();
  ASSERT_GE(words.size(), 3u);
  // Only the last three statuses are fixed; the size check before keeps the subtraction within the
  // list.
  EXPECT_EQ(std::vector(words.end() - 3, words.end()),
            (std::vector<std::string>{"starting", "connecting", "connected"}));
}

TEST_F(TkhLaunch, ATimeOutLeavesTkhRunningAndTheLoopConnectsWhenItComesUp) {
  HookTimings timings = short_timings();
  // The launch gives up after 1 s, and the program comes up after 1.5 s, half a second too late
  // for it.
  timings.launch_wait = 1s;
  hook = launch_state(timings);
  environment.set("BRINDLE_FAKE_TKH_START_DELAY_MS", "1500");
  // Once the launch has given up, the loop is what finds the program's hook file and connects.
  runtime.spawn(hook_loop(hook));
  EXPECT_EQ(
      launch(workspace.string()),
      std::unexpected(hook_error(HookErrorKind::Timeout, "TKH didn't start within 1 seconds")));
  auto timed_out = [](const auto& payload) {
    return payload["status"] == "not-found" &&
           payload["error"] == "TKH didn't start within 1 seconds";
  };
  // The loop tells statuses of its own meanwhile, so the time-out's event may stand anywhere among
  // them.
  EXPECT_TRUE(std::ranges::any_of(events_named("tkh:status"), timed_out));
  EXPECT_TRUE(eventually([&] { return hook->status() == HookStatusKind::Connected; }));
}

TEST_F(TkhLaunch, WithTkhConnectedAnswersAtOnceOrWithForceHandsItTheFolder) {
  auto fake = std::make_unique<fakes::FakeCompanion>(tkh_data_dir());
  secrets.push_back(fake->secret());
  ASSERT_TRUE(connect());
  // Both launches below are measured against this count: with a connection in place neither may
  // tell a new status.
  std::size_t seen = sink.events().size();

  auto status = launch(workspace.string());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, HookStatusKind::Connected);
  EXPECT_EQ(sink.events().size(), seen);
  EXPECT_FALSE(fs::exists(tkh_data_dir() / "workspaces.txt"));

  status = launch(workspace.string(), true);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, HookStatusKind::Connected);
  EXPECT_EQ(sink.events().size(), seen);  // no starting
  // The launch answers without waiting for the program it started, so its file may come a little
  // later.
  EXPECT_TRUE(eventually([&] { return started_with() == workspace.string() + "\n"; }));
  // Still the one welcome from connect(): handing over the folder makes no second connection.
  EXPECT_EQ(fake->welcomed(), 1u);
}

TEST_F(TkhLaunch, RefusesBeforeStartingAnything) {
  fs::create_directories(dir / "local" / "Tinkerhaw");
  write_bytes(dir / "not-executable", "");
  const std::string not_found =
      "TKH was not found on this computer. Choose where it is in Settings.";
  struct Case {
    std::optional<std::string> tkh_path;
    std::string folder;
    std::string message;
  };
  // The program is checked before the folder: with both missing, the message is about TKH. A
  // directory and a file without the right to execute count as not found. Spaces around the
  // configured path are ignored, so that case gets as far as the folder, whose leading space is
  // kept and makes it another, missing path.
  const Case cases[] = {
      {std::nullopt, "/no/such/folder", not_found},
      {(dir / "local").string(), workspace.string(), not_found},
      {(dir / "not-executable").string(), workspace.string(), not_found},
      {" " + std::string(BRINDLE_FAKE_TKH) + " ", " " + workspace.string(),
       " " + workspace.string() + " is not a folder"},
      {BRINDLE_FAKE_TKH, (dir / "missing").string(),
       (dir / "missing").string() + " is not a folder"},
  };
  for (const auto& c : cases) {
    hook->set_tkh_path(c.tkh_path);
    EXPECT_EQ(launch(c.folder), std::unexpected(hook_error(HookErrorKind::Failed, c.message)));
  }
  write_bytes(dir / "no-program", "not a program");
  // With the execute bit the file passes the check of the path, and only the start itself fails,
  // with the system's error 8, ENOEXEC.
  fs::permissions(dir / "no-program", fs::perms::owner_exec, fs::perm_options::add);
  hook->set_tkh_path((dir / "no-program").string());
  EXPECT_EQ(launch(workspace.string()),
            std::unexpected(hook_error(HookErrorKind::Failed,
                                       "could not start TKH (" + (dir / "no-program").string() +
                                           "): Exec format error (os error 8)")));
  // None of these failures gets as far as telling "starting", so the page's status stays as it
  // was.
  EXPECT_TRUE(sink.events().empty());
  EXPECT_FALSE(fs::exists(tkh_data_dir() / "workspaces.txt"));
}

TEST_F(TkhLaunch, ARefusalByTkhsUserEndsTheLaunchUnstarted) {
  auto fake = std::make_unique<fakes::FakeCompanion>(
      tkh_data_dir(), fakes::FakeCompanionScript{.welcome = fakes::refusal_welcome()});
  secrets.push_back(fake->secret());
  // Even with force the answer of the running TKH comes first: its refusal ends the launch, and
  // the status keeps it as NotAllowed.
  auto refused = launch(workspace.string(), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HookErrorKind::NotAllowed);
  EXPECT_EQ(hook->status(), HookStatusKind::NotAllowed);
  EXPECT_FALSE(fs::exists(tkh_data_dir() / "workspaces.txt"));
}

}  // namespace
}  // namespace brindle::testing
