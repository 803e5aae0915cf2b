#pragma once
// Runs a child program that prints a line after each step of its work, and kills it with SIGKILL
// at the moment a test picks by the lines it printed: for the tests that kill a writer over and
// over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace brindle::fakes {

// Runs `args` (the program first) until it ends, or kills it as soon as `kill_now` (lines it
// printed so far) says so. True when it was killed; a child that ends by itself must exit 0.
inline bool run_child_until_killed(std::vector<std::string> args,
                                   const std::function<bool(int)>& kill_now) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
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
  if (WIFSIGNALED(status)) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return false;
}

// Temporaries of `file` beside it, "<file name>.<digits>": what a writer killed between naming
// one and its rename leaves behind.
inline int temporaries_left(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    std::string sibling = entry.path().filename().string();
    found += sibling.starts_with(name + ".") &&
             std::regex_match(sibling.substr(name.size() + 1), std::regex("[0-9]+"));
  }
  return found;
}

}  // namespace brindle::fakes
