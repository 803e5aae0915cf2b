// The outbox's cost: flushing 1,000 queued writes (20 sessions of 50 comments) to the fake
// backlog on loopback, beside a plain loop of the same 1,000 calls through the API client and
// 1,000 durable appends of a journal line, what a sync after each send would cost, with the
// count of the syncs the flush makes (a figure the machine's load does not move); and a save of
// one session into a work.json of 200, which goes to the journal beside it, beside the text of
// that session and its durable append. Exits 1 when a figure is over its goal.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/atomic_file.hpp"
#include "fakes/fake_backlog.hpp"
#include "fakes/fixed_key_tokens.hpp"
#include "fakes/run_task.hpp"
#include "work/outbox.hpp"
#include "work/work_journal.hpp"
#include "work/work_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brindle;

constexpr int kSessions = 20;
constexpr int kWritesEach = 50;
constexpr int kRounds = 5;
constexpr int kSaves = 50;
// Goals: a flush costs at most this much more than the plain loop, and a save at most this much
// more than what it changes, in its text and written.
constexpr double kGoal = 1.5;

// The figure beside its goal; false when it is over.
bool within_goal(const char* what, double ratio) {
  std::printf("  %-44s %6.2f x (goal <= %.1f)%s\n", what, ratio, kGoal,
              ratio <= kGoal ? "" : "  OVER THE GOAL");
  return ratio <= kGoal;
}

template <class Run>
double seconds_of(Run run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

PendingWrite comment(int session, int n) {
  return {.id = std::to_string(session) + "-" + std::to_string(n),
          .path = "/api/tasks/" + std::to_string(session) + "/comments/",
          .body = {{"body", "comment " + std::to_string(n)}},
          .label = "comment"};
}

Sessions owing_sessions() {
  Sessions sessions;
  for (int s = 1; s <= kSessions; ++s) {
    Session session{.task_id = static_cast<std::uint64_t>(s), .title = "a ticket worked here"};
    for (int n = 0; n < kWritesEach; ++n) session.pending_writes.push_back(comment(s, n));
    sessions.push_back(std::move(session));
  }
  return sessions;
}

Task<int> plain_loop(const ApiAccess& access, const Settings& settings) {
  int sent = 0;
  for (int s = 1; s <= kSessions; ++s) {
    for (int n = 0; n < kWritesEach; ++n) {
      PendingWrite write = comment(s, n);
      std::vector<QueryPair> query;
      std::optional<json> body = write.body;
      auto answer = co_await api_call(access, settings, write.method, write.path, std::move(query),
                                      std::move(body));
      if (!answer) std::abort();
      ++sent;
    }
  }
  co_return sent;
}

double median(std::vector<double> times) {
  std::ranges::sort(times);
  return times[times.size() / 2];
}

}  // namespace

int main() {
  fs::path folder =
      fs::temp_directory_path() / ("brindle-outbox-bench-" + std::to_string(::getpid()));
  fakes::FakeHttpServer server;
  fakes::serve_fake_backlog(server);
  Runtime runtime(2, 4);
  auto http = HttpClient::build({.user_agent = "BrindleDesktop/0.4.1"});
  fakes::FixedKeyTokens tokens;
  const ApiAccess access{*http, runtime.blocking_pool(), tokens};
  Settings settings;
  settings.org = "acme";
  settings.vrel_base_url = server.url("/app");

  const std::string line =
      journal_line(Booking{.task_id = 1, .write_id = "1-0", .outcome = Sent{}});
  std::vector<double> outbox, plain, lines;
  std::atomic<int> syncs = 0;
  const auto counted_sync = [&](const fs::path& path) {
    ++syncs;
    return sync_file(path);
  };
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(folder);
    WorkState work(runtime.executor(), folder / "work.json", LoadedWork{owing_sessions()}, now_ms,
                   counted_sync);
    outbox.push_back(seconds_of([&] {
      FlushCounts counts = fakes::run_task(runtime, flush_outbox(work, access, settings));
      if (counts.sent != kSessions * kWritesEach) std::abort();
    }));
    plain.push_back(seconds_of([&] {
      if (fakes::run_task(runtime, plain_loop(access, settings)) != kSessions * kWritesEach)
        std::abort();
    }));
    lines.push_back(seconds_of([&] {
      for (int n = 0; n < kSessions * kWritesEach; ++n)
        if (append_durably(folder / "lines", line)) std::abort();
    }));
  }
  std::printf("1,000 writes to the fake on loopback (median of %d rounds):\n", kRounds);
  std::printf("  outbox flush        %8.1f ms\n", median(outbox) * 1000);
  std::printf("  plain api_call loop %8.1f ms\n", median(plain) * 1000);
  std::printf("  1,000 durable journal lines %8.1f ms (a sync after each send)\n",
              median(lines) * 1000);
  std::printf("  journal syncs of the flush, each sharing bookings %5.2f a sent write\n",
              static_cast<double>(syncs) / (kRounds * kSessions * kWritesEach));
  bool within = within_goal("outbox / plain", median(outbox) / median(plain));

  // A save of one session into a store of 200: the same session each time, changed and put
  // first, as the page saves a live run.
  Sessions two_hundred;
  for (int s = 1; s <= static_cast<int>(kSessionCap); ++s) {
    two_hundred.push_back(Session{.task_id = static_cast<std::uint64_t>(s),
                                  .key = "HBR-" + std::to_string(s),
                                  .title = "a ticket worked here, with a title of some length",
                                  .status = "done",
                                  .started_at = "2024-05-01T10:00:00.000Z",
                                  .summary = std::string(400, 's')});
  }
  const auto saved_at = [&](int i) {
    Session live = two_hundred[100];
    live.status = "running";
    live.last_event_at = "2024-05-01T10:00:" + std::to_string(10 + i % 50) + ".000Z";
    return live;
  };
  std::vector<double> whole_texts, compaction_texts, save_texts, one_texts, saves;
  WorkFileTexts texts;
  Sessions list = two_hundred;
  (void)texts.text(list);
  for (int i = 0; i < kSaves; ++i) {
    whole_texts.push_back(seconds_of([&] {
      if (work_file_text(two_hundred).empty()) std::abort();
    }));
    list.erase(list.begin() + (i == 0 ? 100 : 0));
    list.insert(list.begin(), saved_at(i));
    compaction_texts.push_back(seconds_of([&] {
      if (texts.text(list).empty()) std::abort();
    }));
    save_texts.push_back(seconds_of([&] {
      if (journal_line(Saved{saved_at(i)}).empty()) std::abort();
    }));
    one_texts.push_back(seconds_of([&] {
      if (work_file_text({saved_at(i)}).empty()) std::abort();
    }));
  }
  std::vector<double> appends;
  for (int i = 0; i < kSaves; ++i) {
    const std::string changed = work_file_text({saved_at(i)});
    appends.push_back(seconds_of([&] {
      if (append_durably(folder / "appended", changed)) std::abort();
    }));
  }
  {
    WorkState work(runtime.executor(), folder / "work.json", LoadedWork{two_hundred});
    for (int i = 0; i < kSaves; ++i) {
      saves.push_back(seconds_of([&] {
        if (!save_session(work, saved_at(i))) std::abort();
      }));
    }
  }
  const double whole_text = median(whole_texts), compaction_text = median(compaction_texts),
               save_text = median(save_texts), one_text = median(one_texts), save = median(saves),
               append = median(appends);
  double saves_total = 0;
  for (double each : saves) saves_total += each;
  std::printf("work.json of 200 sessions (%zu bytes), a save of one session (medians of %d):\n",
              work_file_text(two_hundred).size(), kSaves);
  std::printf("  the save, written                %8.2f ms\n", save * 1000);
  std::printf("  the saves' mean, the first a rewrite %6.2f ms\n", saves_total / kSaves * 1000);
  std::printf("  the session's text, appended     %8.2f ms (on the disk)\n", append * 1000);
  std::printf("  the text of all 200 sessions     %8.2f ms\n", whole_text * 1000);
  std::printf("  the text a compaction makes      %8.2f ms\n", compaction_text * 1000);
  std::printf("  the text the save makes          %8.2f ms\n", save_text * 1000);
  std::printf("  the text of the one session      %8.2f ms\n", one_text * 1000);
  within = within_goal("the text the save makes / the session's", save_text / one_text) && within;
  within = within_goal("the save written / the session's appended", save / append) && within;
  fs::remove_all(folder);
  return within ? 0 : 1;
}
