// Start-up failures, seen from outside the process: exit code 101 and one line on standard error.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/stack_thread.hpp"

namespace {

struct Outcome {
  int exit_code;
  std::string err;
};

Outcome run_app(const std::string& environment) {
  // The order of the redirections matters: standard error is pointed at the pipe first, then
  // standard output alone goes to /dev/null. The other way round, both would be lost.
  std::string command = "env " + environment + " " BRINDLE_EXE " 2>&1 >/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string err;
  std::array<char, 256> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) err.append(buffer.data(), n);
  int status = ::pclose(pipe);
  // -1 stands for a command that did not end by exiting, and so equals no expected code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(Startup, WithoutADisplayTheShellCannotBeBuilt) {
  auto outcome = run_app("-u DISPLAY -u WAYLAND_DISPLAY");
  EXPECT_EQ(outcome.exit_code, 101);
  EXPECT_EQ(outcome.err,
            "error while running Brindlewick: failed to initialize GTK: cannot open display\n");
}

TEST(Startup, ASetupHookFailureEndsTheProcessAfterTheWindowExists) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  // NO_AT_BRIDGE keeps GTK's accessibility bridge from adding warnings to the standard error that
  // is compared whole below.
  auto outcome = run_app("-u XDG_DATA_HOME -u HOME NO_AT_BRIDGE=1");
  EXPECT_EQ(outcome.exit_code, 101);
  EXPECT_EQ(outcome.err,
            "Failed to setup app: error encountered during setup hook: cannot find the application "
            "data folder: "
            "neither XDG_DATA_HOME nor HOME is set\n");
}

TEST(Startup, AThreadThatCannotBeStartedReportsTheSystemReason) {
  bool ran = false;
  // 1 << 46 bytes is 64 TiB, a stack size chosen so that the start fails.
  auto started = brindle::run_on_thread_with_stack(std::size_t{1} << 46, [&] { ran = true; });
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
  EXPECT_FALSE(ran);
}

TEST(Startup, TheStartUpThreadRunsOnItsOwnLargeStack) {
  std::size_t used = 0;
  // `used` is read right after the call, so the call must return only once the thread's work is
  // done.
  auto started = brindle::run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    volatile char big[6 * 1024 * 1024];  // would overflow a 1 MiB stack
    // Writing both ends of the volatile array makes the thread really reach across 6 of its 8 MiB.
    big[0] = 1;
    big[sizeof big - 1] = 1;
    used = sizeof big;
  });
  ASSERT_TRUE(started);
  EXPECT_EQ(used, 6u * 1024 * 1024);
}

}  // namespace
