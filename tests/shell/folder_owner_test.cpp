// Two starts on one data folder, as real processes: the second hands over to the first, or says
// why it cannot, and touches no file of the folder either way.
#include "shell/folder_owner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_context.hpp"
#include "core/open_file.hpp"
#include "core/temp_folder_fixture.hpp"

extern char** environ;

namespace brindle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

struct Ended {
  int exit_code;
  std::string err;
};

// The application, started with its folders in `home`.
class AppProcess {
 public:
  explicit AppProcess(const fs::path& home) {
    std::vector<std::string> args = {"/usr/bin/env",
                                     "XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_STATE_HOME=" + (home / "state").string(),
                                     "APPDATA=" + (home / "tkh").string(),
                                     "NO_AT_BRIDGE=1",
                                     BRINDLE_EXE};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int err[2];
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    err_ = err[0];
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;
  ~AppProcess() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(err_);
  }

  pid_t pid() const { return pid_; }
  bool running() { return !ended_ && ::waitpid(pid_, &status_, WNOHANG) == 0; }

  // How it ended, or none when it still runs after `patience`.
  std::optional<Ended> wait_for_end(std::chrono::seconds patience) {
    for (auto until = std::chrono::steady_clock::now() + patience; running();) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    ended_ = true;
    std::string err;
    char buffer[256];
    for (ssize_t got; (got = ::read(err_, buffer, sizeof buffer)) > 0;) err.append(buffer, got);
    return Ended{WIFEXITED(status_) ? WEXITSTATUS(status_) : -1, err};
  }

 private:
  pid_t pid_ = 0;
  int err_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

class OneOwnerPerFolder : public TempFolderTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    TempFolderTest::SetUp();
    fs::create_directories(data());
    write_bytes(data() / "work.json", R"({"sessions": [{"task_id": 7}]})");
  }

  fs::path data() const { return dir / "data" / std::string(kIdentifier); }

  // True while `owner` holds the folder's lock, as the kernel lists the locks of its open files.
  // Taking the lock to find out would refuse a start whose own attempt fell in that moment.
  bool holds_folder_lock(AppProcess& owner) const {
    const fs::path proc = "/proc/" + std::to_string(owner.pid());
    std::error_code error;
    for (fs::directory_iterator it(proc / "fd", error), end; !error && it != end;
         it.increment(error)) {
      std::error_code ignored;
      if (!fs::equivalent(it->path(), data() / "instance.lock", ignored)) continue;
      std::ifstream info(proc / "fdinfo" / it->path().filename());
      for (std::string line; std::getline(info, line);) {
        if (line.starts_with("lock:") && line.find(" FLOCK ") != std::string::npos &&
            line.find(" WRITE ") != std::string::npos)
          return true;
      }
    }
    return false;
  }

  bool wait_until_owned(AppProcess& owner) {
    for (auto until = std::chrono::steady_clock::now() + kPatience; !holds_folder_lock(owner);) {
      if (!owner.running() || std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The folder as the second start must leave it: work.json's bytes and time, and a temporary
  // of a killed save that a start of its own would remove.
  struct Untouched {
    std::string bytes;
    fs::file_time_type written;
  };
  Untouched before_second_start() {
    write_bytes(data() / "work.json.123456", "left by a killed save");
    return {read_bytes(data() / "work.json"), fs::last_write_time(data() / "work.json")};
  }
  void expect_untouched(const Untouched& before) {
    EXPECT_EQ(read_bytes(data() / "work.json"), before.bytes);
    EXPECT_EQ(fs::last_write_time(data() / "work.json"), before.written);
    EXPECT_TRUE(fs::exists(data() / "work.json.123456"));
  }
};

// The first start answers once its own start is done, after the setup hook.
TEST_F(OneOwnerPerFolder, ASecondStartBringsTheFirstWindowForwardAndExits) {
  AppProcess first(dir);
  ASSERT_TRUE(wait_until_owned(first)) << "the first start owns the folder";
  auto hand_over = [this] {
    AppProcess second(dir);
    auto ended = second.wait_for_end(kPatience);
    ASSERT_TRUE(ended) << "the second start goes on running";
    EXPECT_EQ(ended->exit_code, 0) << ended->err;
    EXPECT_EQ(ended->err, "") << "the first one answered that it showed its window";
  };
  hand_over();
  const Untouched before = before_second_start();
  hand_over();
  expect_untouched(before);
  EXPECT_TRUE(first.running());
}

TEST_F(OneOwnerPerFolder, ASecondStartThatCannotHandOverSaysWhyAndExits) {
  // An owner that listens for no second start: the lock held by the test itself.
  fs::create_directories(data());
  OpenFile lock(data() / "instance.lock", O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock.fd(), LOCK_EX | LOCK_NB), 0);
  const Untouched before = before_second_start();

  AppProcess second(dir);
  auto ended = second.wait_for_end(kPatience);
  ASSERT_TRUE(ended) << "the second start goes on running";
  EXPECT_EQ(ended->exit_code, 1);
  const std::string said = "Brindlewick is already running with the data folder " +
                           data().string() + " and could not be asked to show its window: ";
  EXPECT_TRUE(ended->err.starts_with(said)) << ended->err;
  EXPECT_EQ(ended->err.find('\n'), ended->err.size() - 1) << "one line: " << ended->err;
  expect_untouched(before);
}

struct NotALockFile {
  const char* name;
  std::function<void(const fs::path&)> put;
  std::string reason;
};

class NoLockFile : public OneOwnerPerFolder, public ::testing::WithParamInterface<NotALockFile> {};

// A lock on something other than a file guards nothing: the start says so and ends, and neither
// waits on a FIFO nor goes on unguarded.
TEST_P(NoLockFile, FailsTheStartWithWhatStandsThere) {
  const fs::path lock = data() / "instance.lock";
  GetParam().put(lock);
  AppProcess start(dir);
  auto ended = start.wait_for_end(kPatience);
  ASSERT_TRUE(ended) << "the start goes on running";
  EXPECT_EQ(ended->exit_code, 101);
  EXPECT_EQ(ended->err, "error while running Brindlewick: cannot open " + lock.string() + ": " +
                            GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoLockFile,
    ::testing::Values(
        NotALockFile{"fifo",
                     [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                     "not a regular file"},
        NotALockFile{"folder", [](const fs::path& path) { fs::create_directory(path); },
                     "Is a directory (os error 21)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindle
