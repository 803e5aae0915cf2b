// The fake companion as a program of its own, in two forms.
//
//   brindle-fake-tkh <TKH data folder> [--consent-after <ms>] [--refuse]
//                    [--event <method> <payload JSON>]... [--project <folder>]...
//                    [--run outcome|plain|fails|cancelled|asks] [--then <kind>] [--run-ms <ms>]
//                    [--turns <n>] [--history <n>] [--says <text>] [--new-answer-ms <ms>]
//                    [--idle-after <ms>] [--dormant-after <ms>] [--writing-ms <ms>]
//                    [--away-at-export <ms>] [--deleted-while-away] [--hold-at <turns>]...
//                    [--cancel-says <text>] [--cancel-ends-after <ms>] [--idle-before-end <ms>]
//                    [--clip-at <chars>] [--queued <text>]... [--queued-without-idle]
//                    [--print-requests]
//
// writes hook.json into the given TKH data folder, prints its path on its first line of output,
// then plays TKH until it is interrupted or terminated. --consent-after: its user consents after
// that many milliseconds; --refuse: its user refuses; --event: an event frame sent right after
// each welcome; --project: a project it knows; --run, --run-ms and --turns: how its agents run, how
// long, and in how many agent turns; --then: how the later runs of a conversation go, those a
// prompt starts; --history: the turns of earlier work a new conversation holds
// (see fake_agents.hpp); --says: what an agent's last message says before its outcome block;
// --new-answer-ms: its answer to agent.new waits that long after the agent started, or until it is
// asked agent.release for the conversation;
// --idle-after: how long its agent stays busy after its last turn; --dormant-after: how long an
// ended conversation stays idle before it goes dormant, until its folder is opened again;
// --writing-ms: how long its agent writes each working note before the note ends;
// --away-at-export: asked for a turn's text for the first time, it goes away unanswering for that
// long, as a TKH that quits as its run ends and is started again; --deleted-while-away: that
// conversation is deleted in TKH meanwhile; --hold-at: once in each conversation, its agent stops
// at its first step that writes, tells or ends a turn, or goes idle, once the conversation holds
// that many turns, until it is asked agent.release for the conversation (see fake_agents.hpp);
// --cancel-says: cancelled, its agent writes one last turn of that text, stop reason "cancelled"
// (held too while the run is); --cancel-ends-after: cancelled while its agent writes a turn, TKH
// answers and says it stopped at once, but ends that turn as --cancel-says only that long after;
// --idle-before-end: it says a run's conversation idle that long before it tells the run's last
// turn, which it holds untold with its first line meanwhile; a run cancelled with --cancel-says is
// idle at once, and its last words are told cut that long after, and whole --cancel-ends-after
// after the cancel;
// --clip-at: an agent turn's text longer than that is told cut to that many characters and marked
// clipped, but agent.export gives it whole; --queued: a message its person queued while a
// conversation's first run worked, passed on at once as the agent ends, with its idle or, with
// --queued-without-idle, with none before it (see fake_agents.hpp);
// --print-requests: each request it reads is printed on a line of its own
// after the first, so a test can see what reached it. SIGUSR1 sends it away as a TKH that quits
// while its agents go on, hook.json removed; SIGUSR2 brings it back.
//
//   brindle-fake-tkh --workspace <folder>
//
// is TKH as the application starts it: it adds the folder as a line to workspaces.txt in TKH's
// data folder (APPDATA's, as the application finds it); when the instance that hook.json names
// still runs, it hands the folder over and ends; otherwise, knowing the folder as its project, it
// waits
// BRINDLE_FAKE_TKH_START_DELAY_MS milliseconds (0 when unset), writes a new hook.json and plays
// TKH until it is terminated.

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

#include "fakes/fake_companion.hpp"
#include "fakes/standalone/stop_signals.hpp"
#include "platform/folders.hpp"
#include "tkh/hook_file.hpp"

namespace {

namespace fs = std::filesystem;

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s <TKH data folder> [--consent-after <ms>] [--refuse] "
               "[--event <method> <payload JSON>]... [--project <folder>]... "
               "[--run outcome|plain|fails|cancelled|asks] [--run-ms <ms>] [--turns <n>] "
               "[--history <n>] [--says <text>] [--new-answer-ms <ms>] [--idle-after <ms>] "
               "[--dormant-after <ms>] [--writing-ms <ms>] [--away-at-export <ms>] "
               "[--deleted-while-away] [--hold-at <turns>]... [--cancel-says <text>] "
               "[--cancel-ends-after <ms>] [--idle-before-end <ms>] "
               "[--clip-at <chars>] [--queued <text>]... [--queued-without-idle] "
               "[--print-requests]\n"
               "       %s --workspace <folder>\n",
               program, program);
  return 2;
}

// True when a stop signal came within `ms`.
bool stopped_within(const sigset_t& stop, long ms) {
  timespec wait{ms / 1000, (ms % 1000) * 1'000'000};
  while (true) {
    int signal = sigtimedwait(&stop, nullptr, &wait);
    if (signal > 0) return true;
    if (errno != EINTR) return false;
  }
}

// The stop signals, and SIGUSR1 and SIGUSR2 that send the fake away and bring it back; blocked in
// this thread and every thread started after it.
sigset_t block_signals() {
  sigset_t signals = brindle::fakes::block_stop_signals();
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

bool instance_runs(const fs::path& hook_file) {
  auto hook = brindle::read_hook_file(hook_file);
  return hook && hook->pid != 0 &&
         (::kill(static_cast<pid_t>(hook->pid), 0) == 0 || errno == EPERM);
}

int play(const sigset_t& stop, const fs::path& data_folder,
         brindle::fakes::FakeCompanionScript script, bool print_hook_file) {
  brindle::fakes::FakeCompanion fake(data_folder, std::move(script));
  if (print_hook_file) {
    std::printf("%s\n", fake.hook_file().c_str());
    std::fflush(stdout);
  }
  for (int signal = 0; sigwait(&stop, &signal) == 0;) {
    if (signal == SIGUSR1)
      fake.go_away();
    else if (signal == SIGUSR2)
      fake.come_back();
    else
      break;
  }
  return 0;
}

int launched(const sigset_t& stop, const std::string& workspace) {
  fs::path data_folder = brindle::tkh_data_dir();
  fs::create_directories(data_folder);
  std::ofstream(data_folder / "workspaces.txt", std::ios::app) << workspace << "\n";
  if (instance_runs(data_folder / "hook.json")) return 0;
  const char* delay = std::getenv("BRINDLE_FAKE_TKH_START_DELAY_MS");
  if (delay && stopped_within(stop, std::strtol(delay, nullptr, 10))) return 0;
  brindle::fakes::FakeCompanionScript script;
  script.agents.projects.push_back({workspace, ""});
  return play(stop, data_folder, std::move(script), false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(argv[0]);
  sigset_t stop = block_signals();
  if (std::string_view(argv[1]) == "--workspace") {
    if (argc != 3) return usage(argv[0]);
    return launched(stop, argv[2]);
  }
  brindle::fakes::FakeCompanionScript script;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--consent-after" && i + 1 < argc) {
      script.welcome_delay = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (arg == "--refuse") {
      script.welcome = brindle::fakes::refusal_welcome();
    } else if (arg == "--event" && i + 2 < argc) {
      auto payload = nlohmann::ordered_json::parse(argv[i + 2], nullptr, false);
      if (payload.is_discarded()) return usage(argv[0]);
      script.events_after_welcome.push_back(
          {{"t", "event"}, {"method", argv[i + 1]}, {"payload", payload}});
      i += 2;
    } else if (arg == "--project" && i + 1 < argc) {
      script.agents.projects.push_back({argv[++i], ""});
    } else if (arg == "--run" && i + 1 < argc) {
      auto kind = brindle::fakes::fake_run_kind(argv[++i]);
      if (!kind) return usage(argv[0]);
      script.agents.run = *kind;
    } else if (arg == "--then" && i + 1 < argc) {
      auto kind = brindle::fakes::fake_run_kind(argv[++i]);
      if (!kind) return usage(argv[0]);
      script.agents.then = *kind;
    } else if (arg == "--run-ms" && i + 1 < argc) {
      script.agents.run_time = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (arg == "--turns" && i + 1 < argc) {
      script.agents.turns = std::stoi(argv[++i]);
    } else if (arg == "--history" && i + 1 < argc) {
      script.agents.history = std::stoi(argv[++i]);
    } else if (arg == "--says" && i + 1 < argc) {
      script.agents.says = argv[++i];
    } else if (arg == "--new-answer-ms" && i + 1 < argc) {
      script.new_answer_after = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (arg == "--idle-after" && i + 1 < argc) {
      script.agents.idle_after = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (arg == "--dormant-after" && i + 1 < argc) {
      script.agents.dormant_after = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (arg == "--writing-ms" && i + 1 < argc) {
      script.agents.writing = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (arg == "--away-at-export" && i + 1 < argc) {
      script.away_at_export = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (arg == "--deleted-while-away") {
      script.deleted_while_away = true;
    } else if (arg == "--hold-at" && i + 1 < argc) {
      script.agents.hold_at.push_back(std::stoul(argv[++i]));
    } else if (arg == "--cancel-says" && i + 1 < argc) {
      script.agents.cancel_says = argv[++i];
    } else if (arg == "--cancel-ends-after" && i + 1 < argc) {
      script.agents.cancel_ends_after = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (arg == "--idle-before-end" && i + 1 < argc) {
      script.agents.idle_before_end = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (arg == "--clip-at" && i + 1 < argc) {
      script.agents.clip_at = std::stoul(argv[++i]);
    } else if (arg == "--queued" && i + 1 < argc) {
      script.agents.queued.push_back(argv[++i]);
    } else if (arg == "--queued-without-idle") {
      script.agents.queued_without_idle = true;
    } else if (arg == "--print-requests") {
      script.print_requests = true;
    } else {
      return usage(argv[0]);
    }
  }
  return play(stop, argv[1], std::move(script), true);
}
