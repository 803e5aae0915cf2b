// The outbox alone, as the application runs it, for the test that kills it over and over:
//
//   brindle-outbox-child <data folder> <API base> queue <count>
//     queues "write-0" ... "write-<count - 1>" as comments on tickets 1 to 4, going on after the
//     last one that work.json holds, each followed by its flush, and prints "queued <n>" after
//     each;
//   brindle-outbox-child <data folder> <API base> flush
//     flushes until nothing is owed, on a clock far ahead so that every write is due at once;
//   brindle-outbox-child <data folder> <API base> save <count>
//     keeps 200 sessions, then saves one of them at a time with the summary "save-<n>", going on
//     after the last one that work.json holds, up to "save-<count - 1>", and prints "saved <n>"
//     after each;
//   brindle-outbox-child <data folder> <API base> finish <count>
//     runs tickets 1 to <count>, then ends each run still running as the page does: odd tickets
//     done, even ones cancelled, each saved with its comment "finish-<ticket> by <process id>"
//     and its stage move, then flushed, and prints "finished <ticket>" after each.
//
// As the application does at start, it first removes the temporaries of work.json that a kill
// left behind, and has work.json take in the journal.
// It signs in with the fake backlog's key and exits 0 once done.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/atomic_file.hpp"
#include "fakes/fixed_key_tokens.hpp"
#include "fakes/run_task.hpp"
#include "work/numbered_saves.hpp"
#include "work/outbox.hpp"
#include "work/work_store.hpp"

namespace {

using namespace brindle;

constexpr std::uint64_t kTickets = 4;
constexpr std::uint64_t kFarAheadMs = 1ull << 62;

// One more than the highest number work.json holds: queueing happens while nothing can be sent.
std::uint64_t queued_so_far(const Sessions& sessions) {
  std::uint64_t next = 0;
  for (const auto& session : sessions) {
    for (const auto& write : session.pending_writes) {
      auto text = write.body.value("body", std::string());
      if (text.starts_with("write-"))
        next = std::max<std::uint64_t>(next, std::stoull(text.substr(6)) + 1);
    }
  }
  return next;
}

WriteRequest comment(std::uint64_t ticket, std::uint64_t n) {
  return {.method = Method::Post,
          .path = "/api/tasks/" + std::to_string(ticket) + "/comments/",
          .body = {{"body", "write-" + std::to_string(n)}},
          .label = "comment"};
}

WriteRequest stage_move(std::uint64_t ticket) {
  return {.method = Method::Patch,
          .path = "/api/tickets/" + std::to_string(ticket) + "/",
          .body = {{"stage", 1}},
          .label = "stage move"};
}

WriteRequest finish_comment(std::uint64_t ticket) {
  return {
      .method = Method::Post,
      .path = "/api/tasks/" + std::to_string(ticket) + "/comments/",
      .body = {{"body", "finish-" + std::to_string(ticket) + " by " + std::to_string(::getpid())}},
      .label = "outcome comment"};
}

// What a restart finds still running is ended again, as reconciliation does after a start.
int finish_runs(WorkState& work, Runtime& runtime, const ApiAccess& access,
                const Settings& settings, std::uint64_t count) {
  for (std::uint64_t ticket = 1; ticket <= count; ++ticket) {
    bool known = work.read([ticket](const Sessions& sessions) {
      return std::ranges::any_of(sessions,
                                 [ticket](const Session& s) { return s.task_id == ticket; });
    });
    if (!known && !work.change([ticket](Sessions& sessions) {
          sessions.push_back(Session{.task_id = ticket, .status = "running"});
        }))
      return 4;
  }
  for (std::uint64_t ticket = 1; ticket <= count; ++ticket) {
    bool running = work.read([ticket](const Sessions& sessions) {
      return std::ranges::find(sessions, ticket, &Session::task_id)->status == "running";
    });
    if (!running) continue;
    Session ended{.task_id = ticket, .status = ticket % 2 ? "done" : "cancelled"};
    if (auto saved = save_session(work, ended, {finish_comment(ticket), stage_move(ticket)});
        !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 5;
    }
    fakes::run_task(runtime, flush_outbox(work, access, settings));
    std::printf("finished %llu\n", static_cast<unsigned long long>(ticket));
    std::fflush(stdout);
  }
  return 0;
}

// Saves into a full list, as the page saves a live run's steps: each save is one session changed
// and put first among the 200.
int save_in_turn(WorkState& work, std::uint64_t count) {
  if (work.read([](const Sessions& sessions) { return sessions.size(); }) < kSessionCap &&
      !work.change([](Sessions& sessions) {
        for (std::uint64_t ticket = sessions.size() + 1; ticket <= kSessionCap; ++ticket)
          sessions.push_back(Session{.task_id = ticket, .summary = std::string(300, 's')});
      }))
    return 4;
  for (auto n = static_cast<std::uint64_t>(work.read(last_save) + 1); n < count; ++n) {
    Session saved{.task_id = 1 + n % kSessionCap, .summary = "save-" + std::to_string(n)};
    if (auto done = save_session(work, saved); !done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 5;
    }
    std::printf("saved %llu\n", static_cast<unsigned long long>(n));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s <data folder> <API base> queue <count> | flush | finish <count> | save "
                 "<count>\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path data = argv[1];
  const std::string mode = argv[3];
  Runtime runtime(2, 2);
  auto http =
      HttpClient::build({.user_agent = "BrindleDesktop/0.4.1", .timeout = std::chrono::seconds(5)});
  fakes::FixedKeyTokens tokens;
  ApiAccess access{*http, runtime.blocking_pool(), tokens};
  Settings settings;
  settings.org = "acme";
  settings.vrel_base_url = argv[2];

  WorkState::Clock clock = now_ms;
  if (mode == "flush") clock = [] { return kFarAheadMs + now_ms(); };
  remove_stale_temporaries(data / "work.json");
  WorkState work(runtime.executor(), data / "work.json", load_work_file(data / "work.json"), clock);
  work.fold_journal();

  if (mode == "flush") {
    for (;;) {
      FlushCounts counts = fakes::run_task(runtime, flush_outbox(work, access, settings));
      if (counts.owed == 0) return 0;
    }
  }

  const std::uint64_t count = argc > 4 ? std::stoull(argv[4]) : 0;
  if (mode == "finish") return finish_runs(work, runtime, access, settings, count);
  if (mode == "save") return save_in_turn(work, count);
  for (std::uint64_t ticket = 1; ticket <= kTickets; ++ticket) {
    bool known = work.read([ticket](const Sessions& sessions) {
      return std::ranges::any_of(sessions,
                                 [ticket](const Session& s) { return s.task_id == ticket; });
    });
    if (!known && !work.change([ticket](Sessions& sessions) {
          sessions.push_back(Session{.task_id = ticket});
        }))
      return 4;
  }
  for (std::uint64_t n = work.read(queued_so_far); n < count; ++n) {
    std::uint64_t ticket = 1 + n % kTickets;
    if (auto queued = queue_write(work, ticket, comment(ticket, n)); !queued) {
      std::fprintf(stderr, "%s\n", queued.error().c_str());
      return 5;
    }
    fakes::run_task(runtime, flush_outbox(work, access, settings));
    std::printf("queued %llu\n", static_cast<unsigned long long>(n));
    std::fflush(stdout);
  }
  return 0;
}
