// Memory of the whole process tree (the program and its WebKit helpers, PSS from
// /proc/<pid>/smaps_rollup) of the application on its first screen, the sign-in screen, against
// the minimal WebKitGTK program of minimal_webview.hpp, both in a window of the same size on the
// same display. Each side runs fresh several times, the sides in turns; the medians are printed
// side by side, and the goal holds the median of what the application held beyond the minimal
// program in the same turn.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "minimal_webview.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRuns = 3;
// The whole tree may hold at most this much beyond the minimal program painting as it does.
constexpr double kGoalMiB = 25;
// The screen counts as drawn once the tree's PSS has moved less than kSteadyMiB for kSteadyFor.
constexpr double kSteadyMiB = 1.0;
constexpr auto kSteadyFor = 3s;
constexpr auto kAtLeast = 6s;
constexpr auto kGiveUp = 60s;
constexpr auto kSampleEvery = 500ms;

// The parts of a tree, told apart by process name (as /proc/<pid>/comm cuts it to 15 bytes).
const char* role_of(const std::string& name) {
  if (name.starts_with("WebKitWebProces")) return "web process";
  if (name.starts_with("WebKitNetworkPr")) return "network process";
  if (name.starts_with("brindle") || name.starts_with("bench_")) return "program";
  return "other";
}
constexpr const char* kRoles[] = {"program", "web process", "network process", "other"};

using Usage = std::map<std::string, double>;  // role -> MiB, and "whole tree"

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<pid_t> parent_of(pid_t pid) {
  std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  auto name_end = stat.rfind(')');  // the name may hold spaces and parentheses
  if (name_end == std::string::npos) return std::nullopt;
  char state;
  int parent;
  if (std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
  return parent;
}

std::vector<pid_t> tree_of(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (auto parent = parent_of(pid)) children.emplace(*parent, pid);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

double pss_mib(pid_t pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) / 1024;
  }
  return 0;  // gone meanwhile, or a kernel thread
}

Usage usage_of(pid_t root) {
  Usage usage;
  for (pid_t pid : tree_of(root)) {
    std::string name = read_text(fs::path("/proc") / std::to_string(pid) / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    double mib = pss_mib(pid);
    usage[role_of(name)] += mib;
    usage["whole tree"] += mib;
  }
  return usage;
}

// Samples until the tree holds a web process and its PSS has settled; the last sample.
std::optional<Usage> settled_usage(pid_t root) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::pair<std::chrono::steady_clock::time_point, double>> totals;
  while (std::chrono::steady_clock::now() - start < kGiveUp) {
    std::this_thread::sleep_for(kSampleEvery);
    if (waitpid(root, nullptr, WNOHANG) != 0) return std::nullopt;
    Usage usage = usage_of(root);
    auto now = std::chrono::steady_clock::now();
    totals.emplace_back(now, usage["whole tree"]);
    std::erase_if(totals, [&](const auto& sample) { return now - sample.first > kSteadyFor; });
    auto [low, high] =
        std::ranges::minmax(totals, {}, [](const auto& sample) { return sample.second; });
    bool steady = high.second - low.second < kSteadyMiB && now - start >= kAtLeast;
    if (steady && usage["web process"] > 0) return usage;
  }
  return std::nullopt;
}

// Starts `program` in a process group of its own, with empty data folders under `home`.
std::optional<pid_t> start(const fs::path& program, const char* mode, const fs::path& home) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("XDG_")) env_text.emplace_back(*e);
  }
  for (auto [variable, folder] : {std::pair{"XDG_DATA_HOME=", "data"},
                                  {"XDG_STATE_HOME=", "state"},
                                  {"XDG_CONFIG_HOME=", "config"},
                                  {"XDG_CACHE_HOME=", "cache"}}) {
    fs::create_directories(home / folder);
    env_text.push_back(variable + (home / folder).string());
  }
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string path = program.string();
  std::vector<char*> argv{path.data()};
  if (mode) argv.push_back(const_cast<char*>(mode));
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child;
  int spawned = posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::nullopt;
  return child;
}

void stop(pid_t group) {
  kill(-group, SIGTERM);
  for (int i = 0; i < 50 && waitpid(group, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(100ms);
  kill(-group, SIGKILL);
  waitpid(group, nullptr, 0);
}

std::optional<Usage> measure_once(const fs::path& program, const char* mode) {
  fs::path home = fs::temp_directory_path() / ("brindle-memory-" + std::to_string(getpid()));
  fs::remove_all(home);
  std::optional<Usage> usage;
  if (auto child = start(program, mode, home)) {
    usage = settled_usage(*child);
    stop(*child);
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return usage;
}

struct Subject {
  fs::path program;
  const char* mode;  // the minimal program's; none for the application
};

// kRuns runs of each subject, taken in turns (one of each, then again): how the shared
// libraries' pages are split among processes changes with whatever else the machine runs, and
// in turns it weighs alike on the runs compared with each other.
std::optional<std::vector<std::vector<Usage>>> runs_in_turns(std::span<const Subject> subjects) {
  std::vector<std::vector<Usage>> runs(subjects.size());
  for (int turn = 0; turn < kRuns; ++turn) {
    for (size_t i = 0; i < subjects.size(); ++i) {
      auto usage = measure_once(subjects[i].program, subjects[i].mode);
      if (!usage) {
        std::fprintf(stderr, "%s %s ended or never settled\n", subjects[i].program.c_str(),
                     subjects[i].mode ? subjects[i].mode : "");
        return std::nullopt;
      }
      runs[i].push_back(*std::move(usage));
    }
  }
  return runs;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

double mib_of(const Usage& usage, const std::string& role) {
  auto found = usage.find(role);
  return found == usage.end() ? 0 : found->second;
}

double median_of(const std::vector<Usage>& runs, const std::string& role) {
  std::vector<double> values;
  for (const auto& usage : runs) values.push_back(mib_of(usage, role));
  return median(values);
}

// The median over the turns of what `ours` held beyond `floor` in the same turn.
double median_beyond(const std::vector<Usage>& ours, const std::vector<Usage>& floor) {
  std::vector<double> beyond;
  for (size_t turn = 0; turn < ours.size(); ++turn)
    beyond.push_back(mib_of(ours[turn], "whole tree") - mib_of(floor[turn], "whole tree"));
  return median(beyond);
}

void do_nothing() {}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && bench::is_minimal_mode(argv[1]))
    return bench::run_minimal_webview(argv[1], do_nothing);

  fs::path self = fs::canonical("/proc/self/exe");
  fs::path application = self.parent_path() / "brindle";
  const Subject subjects[] = {
      {application, nullptr}, {self, bench::kMinimalSoftware}, {self, bench::kMinimalDefault}};
  auto runs = runs_in_turns(subjects);
  if (!runs) return 1;
  const auto& [ours, software, by_default] = std::tie((*runs)[0], (*runs)[1], (*runs)[2]);
  std::printf("PSS of the process tree, MiB, median of %d runs in turns (window 1280 x 820)\n",
              kRuns);
  std::printf(
      "minimal: software painting as Brindlewick does (goal %+.0f MiB); default: WebKit's\n",
      kGoalMiB);
  std::printf("  %-16s %12s %10s %11s %10s %11s\n", "", "Brindlewick", "minimal", "difference",
              "default", "difference");
  std::vector<const char*> rows(std::begin(kRoles), std::end(kRoles));
  rows.push_back("whole tree");
  for (const char* row : rows) {
    double a = median_of(ours, row), b = median_of(software, row), c = median_of(by_default, row);
    std::printf("  %-16s %12.1f %10.1f %+11.1f %10.1f %+11.1f\n", row, a, b, a - b, c, a - c);
  }
  double beyond = median_beyond(ours, software);
  std::printf("beyond the minimal program in the same turn, median: %+.1f MiB\n", beyond);
  if (beyond > kGoalMiB) {
    std::printf("over the goal: the tree holds %+.1f MiB beyond the minimal program\n", beyond);
    return 1;
  }
  return 0;
}
