#include "platform/process_launch.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/temp_folder_fixture.hpp"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The shell names its pid, then becomes a short sleep for the test to look at.
constexpr const char* kNameThenSleep =
    "echo $$ > \"$1/pid.part\"; mv \"$1/pid.part\" \"$1/pid\"; exec sleep 1";

// A descriptor without close-on-exec, as Asio's sockets are.
class OpenSocket {
 public:
  OpenSocket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~OpenSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenSocket(const OpenSocket&) = delete;
  OpenSocket& operator=(const OpenSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool wait_until(auto done) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    if (done()) return true;
  }
  return done();
}

std::string link_target(const fs::path& link) {
  std::error_code failed;
  return fs::read_symlink(link, failed).string();
}

// The session id: the fourth field after the command name in parentheses.
std::string session_of(const std::string& stat) {
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string state, parent, group, session;
  fields >> state >> parent >> group >> session;
  return session;
}

class StartDetached : public TempFolderTest {};

TEST_F(StartDetached, RunsAloneInItsOwnSessionAndIsReaped) {
  OpenSocket socket;
  ASSERT_GE(socket.fd(), 3);
  ASSERT_TRUE(start_detached("/bin/sh", {"-c", kNameThenSleep, "sh", dir.string()}));

  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "pid"); }));
  std::string pid = read_bytes(dir / "pid");
  pid.pop_back();
  fs::path proc = "/proc/" + pid;
  ASSERT_TRUE(wait_until([&] { return read_bytes(proc / "comm") == "sleep\n"; }));
  // The new name shows a moment before exec closes the shell's close-on-exec descriptors; an
  // inherited descriptor would stay open for good.
  auto open_descriptors = [&] {
    std::vector<std::string> open;
    for (const auto& entry : fs::directory_iterator(proc / "fd"))
      open.push_back(entry.path().filename().string());
    std::ranges::sort(open);
    return open;
  };
  const std::vector<std::string> standard = {"0", "1", "2"};
  EXPECT_TRUE(wait_until([&] { return open_descriptors() == standard; }))
      << open_descriptors().size() << " descriptors open";
  for (const char* stream : {"0", "1", "2"})
    EXPECT_EQ(link_target(proc / "fd" / stream), "/dev/null") << stream;
  EXPECT_EQ(session_of(read_bytes(proc / "stat")), pid);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(proc); })) << "zombie " << pid;
}

TEST_F(StartDetached, ReportsAProgramThatCannotStart) {
  auto started = start_detached(dir / "missing", {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace brindle
