// Time from process start to the page's first command answered: the application against a
// minimal WebKitGTK program that loads one page over a custom scheme and answers one message.
// Each side runs as a child process of this one, several times in turns; the medians are printed.
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/application.hpp"
#include "minimal_webview.hpp"
#include "platform/folders.hpp"
#include "platform/main_thread.hpp"

extern char** environ;

namespace {

constexpr int kRuns = 5;
// The application may take at most this times as long as the minimal program painting as it does.
constexpr double kGoalRatio = 1.05;
constexpr int kGiveUpMs = 30'000;
constexpr auto kGroupGrace = std::chrono::seconds(10);

void report_answered() {
  std::puts("answered");
  std::fflush(stdout);
}

// The application as `make run` starts it, telling the parent when its first reply goes out.
int run_application() {
  brindle::Application application(brindle::app_data_folder(brindle::kIdentifier));
  auto builder = brindle::application_shell(application, {});
  bool told = false;
  builder.commands([&](brindle::Invocation call) {
    call.reply = [reply = std::move(call.reply), &told](brindle::CommandResult result) {
      reply(std::move(result));
      if (!std::exchange(told, true)) brindle::post_to_main(report_answered);
    };
    application.dispatch(std::move(call));
  });
  auto context = brindle::make_app_context();
  if (!context) return 101;
  auto app = std::move(builder).build(std::move(*context));
  return app ? (*app)->run() : 101;
}

bool group_is_gone(pid_t group) {
  return waitpid(-group, nullptr, WNOHANG) < 0 && errno == ECHILD && kill(-group, 0) != 0 &&
         errno == ESRCH;
}

// Ends the process group `group` leads and waits until none of it is left, since the web
// processes it started write into its home until they exit. This process is their subreaper, so
// those the leader leaves behind are reaped here. False when some outlive SIGKILL.
bool end_group(pid_t group) {
  kill(-group, SIGTERM);
  auto killed_at = std::chrono::steady_clock::now() + kGroupGrace;
  bool killed = false;
  while (!group_is_gone(group)) {
    auto now = std::chrono::steady_clock::now();
    if (!killed && now > killed_at) {
      kill(-group, SIGKILL);
      killed = true;
    }
    if (now > killed_at + kGroupGrace) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Starts this program in `mode` and waits for its first "answered" line; seconds taken.
double time_to_first_answer(const char* self, const char* mode, const std::filesystem::path& home) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_text.push_back("XDG_STATE_HOME=" + (home / "state").string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode), nullptr};

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  auto start = std::chrono::steady_clock::now();
  pid_t child;
  int spawned = posix_spawn(&child, self, &actions, &attributes, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  if (spawned != 0) return -1;
  std::string seen;
  char buffer[256];
  pollfd waiting{out[0], POLLIN, 0};
  while (seen.find("answered") == std::string::npos && poll(&waiting, 1, kGiveUpMs) > 0) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(out[0]);
  if (!end_group(child)) {
    std::fprintf(stderr, "the processes of %s outlived SIGKILL\n", mode);
    return -1;
  }
  return seen.find("answered") == std::string::npos ? -1 : seconds;
}

// One fresh start of `mode`, with empty data folders; seconds to the first answer, or -1.
double fresh_start(const char* self, const char* mode) {
  auto home =
      std::filesystem::temp_directory_path() / ("brindle-startup-" + std::to_string(getpid()));
  std::filesystem::remove_all(home);
  double seconds = time_to_first_answer(self, mode, home);
  std::filesystem::remove_all(home);
  return seconds;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// The median start of each mode over kRuns turns of one start of each: whatever else the machine
// runs then weighs alike on the modes compared. Empty when a start never answered.
std::optional<std::vector<double>> medians_in_turns(const char* self,
                                                    std::span<const char* const> modes) {
  std::vector<std::vector<double>> times(modes.size());
  for (int turn = 0; turn < kRuns; ++turn) {
    for (size_t i = 0; i < modes.size(); ++i) {
      double seconds = fresh_start(self, modes[i]);
      if (seconds < 0) {
        std::fprintf(stderr, "a start of %s never answered\n", modes[i]);
        return std::nullopt;
      }
      times[i].push_back(seconds);
    }
  }
  std::vector<double> medians;
  for (auto& runs : times) medians.push_back(median(std::move(runs)));
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "application") == 0) return run_application();
  if (argc > 1 && bench::is_minimal_mode(argv[1]))
    return bench::run_minimal_webview(argv[1], report_answered);

  // The web processes outlive the run they belong to unless they are waited for here.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const char* const modes[] = {bench::kMinimalSoftware, bench::kMinimalDefault, "application"};
  auto medians = medians_in_turns(argv[0], modes);
  if (!medians) return 1;
  const auto [software, by_default, application] =
      std::tie((*medians)[0], (*medians)[1], (*medians)[2]);
  std::printf("start to first answered command, median of %d runs in turns\n", kRuns);
  std::printf("  %-40s %8.1f ms\n", "Brindlewick (software painting)", application * 1000);
  double ratio = application / software;
  std::printf("  %-40s %8.1f ms  ratio %5.2f (goal %.2f)\n", "minimal WebKitGTK, software painting",
              software * 1000, ratio, kGoalRatio);
  std::printf("  %-40s %8.1f ms  ratio %5.2f\n", "minimal WebKitGTK, WebKit's default",
              by_default * 1000, application / by_default);
  if (ratio > kGoalRatio) {
    std::printf("over the goal: %.2f times the minimal program's start\n", ratio);
    return 1;
  }
  return 0;
}
