/*
 * Drives the outbox against a fake HTTP server, with a clock the tests move by hand and a disk
 * whose files can be kept from growing. A test puts sessions in a work state with start, then
 * sends what they owe through queue or flush. It compares the returned counts, the stored session
 * and the requests the fake took with what work.json and work.journal hold. A write stays in its
 * session's pending_writes until its outcome is booked, and a failed one is tried again only once
 * clock_ms reaches its next_at. The later tests hold or fail the journal's syncs to show that a
 * ticket's next write follows the booking of the one before it.
 */
#include "work/outbox.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <span>
#include <thread>

#include "fakes/file_size_limit.hpp"
#include "fakes/recording_sink.hpp"
#include "work/work_store.hpp"
#include "work_fixture.hpp"

namespace brindle {
namespace {

using fakes::WorkTest;
using namespace std::chrono_literals;

class Outbox : public WorkTest {
 protected:
  // Starts with `owing`, which owes one comment, and flushes while the disk is full: the comment
  // goes out, but its outcome cannot be recorded, so the flush stops.
  FlushCounts start_and_stop_on_a_full_disk(Session owing) {
    const std::string ticket = std::to_string(owing.task_id);
    owing.pending_writes.push_back({.id = "w",
                                    .path = "/api/tasks/" + ticket + "/comments/",
                                    .body = {{"body", "w"}},
                                    .label = "comment"});
    start({std::move(owing)});
    // A change that alters nothing still writes work.json. It must come before the limit, so that
    // the file already lists the write as owed when the disk fills.
    EXPECT_TRUE(work->change([](Sessions&) {}));
    // Sixteen bytes hold neither a journal line nor work.json. The limit is still in force while
    // flush runs in the return statement and ends with this function, so the caller's next flush
    // finds room again.
    fakes::FileSizeLimit full(16);
    return flush();
  }
};

// Sessions of tickets `first`, `first` + 1, ... owing as many comments as `counts` says; each
// write's id is its body, "<ticket>-<n>".
Sessions owing_comments(std::uint64_t first, const std::vector<int>& counts) {
  Sessions sessions;
  std::uint64_t ticket = first;
  for (int count : counts) {
    Session owing;
    owing.task_id = ticket;
    const std::string path = "/api/tasks/" + std::to_string(ticket) + "/comments/";
    // A count of 0 gives a session that owes nothing. From ticket 41, counts {1, 5} give 41-0,
    // then 42-0 to 42-4. Since the id is also the body, a request seen by the fake can be matched
    // with its booking.
    for (int n = 0; n < count; ++n) {
      const std::string id = std::to_string(ticket) + "-" + std::to_string(n);
      owing.pending_writes.push_back(
          {.id = id, .path = path, .body = {{"body", id}}, .label = "comment"});
    }
    sessions.push_back(std::move(owing));
    ++ticket;
  }
  return sessions;
}

// The journal's syncs as the disk sees them: for each booking, how many requests the fake had
// taken when a sync put it on the disk. Each sync is held until the fake takes one more request,
// or 100 ms, so that a write sent before its ticket's last booking is on the disk shows; a late
// scheduler only shortens that hold.
class WatchedSyncs {
 public:
  // With `fail` set, each sync is held as usual and then reports an I/O error without syncing or
  // noting anything.
  explicit WatchedSyncs(const fakes::FakeHttpServer& server, bool fail = false)
      : server_(server), fail_(fail) {}

  // The returned function captures `this`, so it may run only while this object lives.
  WorkState::SyncFile sync() {
    return [this](const std::filesystem::path& journal) {
      // Read before the hold, so that a booking appended while this sync is held is not credited
      // to it.
      const std::string covered = read_bytes(journal);
      const std::size_t before = server_.requests().size();
      // When one ticket is flushed alone, nothing else may go out meanwhile, so the hold runs
      // through all its 100 sleeps of 1 ms. With several tickets, another ticket's request ends it
      // early.
      for (int held = 0; held < 100 && server_.requests().size() == before; ++held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (fail_) return std::make_error_code(std::errc::io_error);
      const std::error_code error = sync_file(journal);
      // The lock is taken only after the hold and the sync, so a slow sync does not block a reader
      // of the map.
      std::lock_guard lock(mutex_);
      for (const JournalEntry& entry : journal_from_text(covered)) {
        // Entries of other kinds are passed over. try_emplace keeps the count of the first sync
        // that covered a write, so a later sync that reads the same line again does not raise it.
        if (const auto* booking = std::get_if<Booking>(&entry))
          durable_at_.try_emplace(booking->write_id, server_.requests().size());
      }
      return error;
    };
  }

  // An empty result means that no sync covered the booking, which differs from 0, a booking on the
  // disk before the fake had taken a request.
  std::optional<std::size_t> durable_at(const std::string& write_id) const {
    std::lock_guard lock(mutex_);
    auto found = durable_at_.find(write_id);
    if (found == durable_at_.end()) return std::nullopt;
    return found->second;
  }

 private:
  const fakes::FakeHttpServer& server_;
  const bool fail_;
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> durable_at_;
};

// The comments that reached the fake, in order, each as its ticket and number.
std::vector<std::pair<std::string, int>> comments_sent(const fakes::FakeHttpServer& server) {
  std::vector<std::pair<std::string, int>> sent;
  for (const auto& request : server.requests()) {
    // The filter stands before the parse because the split below relies on a body of the form
    // "<ticket>-<n>": "31-2" becomes {"31", 2}.
    if (request.method != "POST" || !request.path().ends_with("/comments/")) continue;
    const std::string id = json::parse(request.body).value("body", "");
    const auto dash = id.find('-');
    sent.emplace_back(id.substr(0, dash), std::stoi(id.substr(dash + 1)));
  }
  return sent;
}

// Each ticket's comments reached the fake once each, in their order, `expected` of them in all.
void expect_once_in_order(const fakes::FakeHttpServer& server, std::size_t expected) {
  // A ticket seen for the first time starts at 0. If its comments arrive as 0, 1, 1, the third is
  // compared with 2 and fails, as does a gap or a swap. The total then catches comments missing
  // from the end.
  std::map<std::string, int> next;
  const auto sent = comments_sent(server);
  for (const auto& [ticket, n] : sent) EXPECT_EQ(n, next[ticket]++) << "ticket " << ticket;
  EXPECT_EQ(sent.size(), expected);
}

// How the outbox takes each kind of failure: it waits and tries again, or gives the write up.
struct FailureCase {
  const char* name;
  std::function<void()> fail;  // makes the next send fail
  std::function<void()> heal;  // takes the cause away again
  // True when the write must stay owed and go out after `heal`; false when it must leave the
  // queue, with its error moved to the session.
  bool waits;
  // Left empty where only the fixed prefix before it is checked.
  const char* message;  // the start of the error's message
};

TEST_F(Outbox, EachFailureEitherWaitsUntilItsCauseIsGoneOrIsFinal) {
  // Taken before a case changes the settings, so that healing can put the fake's address back.
  const std::string fake_url = server.url("/app");
  // Returns a function that arms the fake later, when its case runs, so the answer is captured by
  // copy. It is armed for one request only: the retry gets a normal answer, and such cases have
  // nothing to heal.
  auto fail_next = [this](json answer) {
    return [this, answer] { tell_fake("/test/fail-next", {{"answer", answer}, {"times", 1}}); };
  };
  auto nothing = [] {};
  // What waits has a cause that can pass without the write changing: no connection, no sign-in, no
  // organisation, a server error or a web page. The 400, 403 and 404 of the last three are answers
  // to the write itself, and trying it again would not help.
  const FailureCase cases[] = {
      {"closed port", [this] { settings.vrel_base_url = "http://127.0.0.1:1/app"; },
       [this, fake_url] { settings.vrel_base_url = fake_url; }, true,
       "Brindlewick is unreachable: "},
      {"cut off unanswered",
       [this] {
         // The minute is only an upper bound: healing asks for 0 seconds, which ends the outage at
         // once.
         tell_fake("/test/unreachable", {{"seconds", 60}});
       },
       [this] {
         tell_fake("/test/unreachable", {{"seconds", 0}});
       },
       true, "Brindlewick is unreachable: "},
      {"500", fail_next(500), nothing, true, "Brindlewick said 500"},
      {"401", fail_next(401), nothing, true, "Brindlewick said 401"},
      {"408", fail_next(408), nothing, true, "Brindlewick said 408"},
      {"429", fail_next(429), nothing, true, "Brindlewick said 429"},
      {"web page", fail_next("page"), nothing, true,
       "Brindlewick has no such endpoint (it answered with a web page)"},
      {"nobody signed in", [this] { ASSERT_TRUE(delete_credential(credentials(), "acme")); },
       [this] { store(KeyCredential{std::string(fakes::kFakePersonalKey)}); }, true, ""},
      {"no organisation",
       [this] {
         settings.org.clear();
         settings.vrel_base_url.clear();
       },
       [this, fake_url] {
         settings.org = "acme";
         settings.vrel_base_url = fake_url;
       },
       true, ""},
      {"400", fail_next(400), nothing, false, "Brindlewick said 400"},
      {"403", fail_next(403), nothing, false, "Brindlewick said 403"},
      {"404 from the service", fail_next(404), nothing, false, "Brindlewick said 404"},
  };
  std::uint64_t ticket = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start({session(ticket)});
    // The cause must be in place before queue, which sends at once and returns the counts of that
    // flush.
    c.fail();
    auto counts = queue(ticket, comment(ticket));
    ASSERT_TRUE(counts) << counts.error();
    Session after = stored(ticket);
    const std::string prefix = "outcome comment was not written: ";
    if (c.waits) {
      EXPECT_EQ(*counts, (FlushCounts{.waiting = 1, .owed = 1}));
      ASSERT_EQ(after.pending_writes.size(), 1u);
      const PendingWrite& waiting = after.pending_writes[0];
      EXPECT_EQ(waiting.attempts, 1u);
      EXPECT_EQ(waiting.next_at, clock_ms + 10'000);
      ASSERT_TRUE(waiting.last_error);
      EXPECT_TRUE(waiting.last_error->starts_with(prefix + c.message)) << *waiting.last_error;
      // While the write waits, its error stands on the write and the session shows none. A write
      // that is given up leaves the queue, so its error moves to the session, as the other branch
      // checks.
      EXPECT_EQ(after.error, std::nullopt);

      c.heal();
      // A write is due at its next_at and not only after it, so moving the clock by exactly the
      // first delay is enough.
      clock_ms += 10'000;
      EXPECT_EQ(flush(), (FlushCounts{.sent = 1}));
      EXPECT_TRUE(stored(ticket).pending_writes.empty());
    } else {
      c.heal();
      EXPECT_EQ(*counts, (FlushCounts{.dropped = 1}));
      EXPECT_TRUE(after.pending_writes.empty());
      ASSERT_TRUE(after.error);
      EXPECT_TRUE(after.error->starts_with(prefix + c.message)) << *after.error;
    }
    ++ticket;
  }
}

TEST_F(Outbox, AnUnreachableServiceIsTriedAgainAfter10To160SecondsThenEvery300) {
  settings.vrel_base_url = "http://127.0.0.1:1/app";
  start({session(1)});
  ASSERT_TRUE(queue(1, comment(1)));
  // Each entry is the delay set by the failure that ends the delay before it. The first failure,
  // in queue, sets 10 s; the one 10 s later sets 20 s, and so on. After 160 s doubling would give
  // 320 s, which is cut to 300 s.
  const std::uint64_t delays_s[] = {20, 40, 80, 160, 300, 300, 300};
  std::uint64_t failed_at = clock_ms;
  std::uint64_t delay_ms = 10'000;
  for (std::uint64_t next : delays_s) {
    SCOPED_TRACE(delay_ms);
    clock_ms = failed_at + delay_ms - 1;
    // A write that is not yet due counts only as owed. `waiting` counts those that were tried in
    // this flush and put off again.
    EXPECT_EQ(flush(), (FlushCounts{.owed = 1})) << "not due a millisecond early";
    clock_ms = failed_at + delay_ms;
    EXPECT_EQ(flush(), (FlushCounts{.waiting = 1, .owed = 1}));
    // The next delay runs from the moment of this failure, not from the time the write was queued.
    failed_at = clock_ms;
    delay_ms = next * 1000;
    EXPECT_EQ(stored(1).pending_writes[0].next_at, failed_at + delay_ms);
  }
  // One attempt by queue and seven by the loop.
  EXPECT_EQ(stored(1).pending_writes[0].attempts, 8u);
}

TEST_F(Outbox, TheCountOfFailuresStopsAtItsLargestValue) {
  settings.vrel_base_url = "http://127.0.0.1:1/app";
  // The attempts given here are the largest 32-bit unsigned value, to which a plain increment
  // would add one and get 0, bringing back the shortest delay. No next_at is given, so the write
  // is due at the first flush.
  Session failing = session(1);
  failing.pending_writes.push_back({.id = "w",
                                    .path = "/api/tasks/1/comments/",
                                    .body = {{"body", "x"}},
                                    .label = "comment",
                                    .attempts = 4'294'967'295u});
  start({failing});
  EXPECT_EQ(flush(), (FlushCounts{.waiting = 1, .owed = 1}));
  EXPECT_EQ(stored(1).pending_writes[0].attempts, 4'294'967'295u);
  EXPECT_EQ(stored(1).pending_writes[0].next_at, clock_ms + 300'000);
}

TEST(RetryDelay, DoublesFromTenSecondsAndStopsAtFiveMinutes) {
  // The delay is 10 s doubled once for each attempt after the first: the fifth gives 10 * 2^4 =
  // 160 s, and the sixth would give 320 s, which is cut to 300 s. The large counts check that the
  // doubling cannot overflow into a short delay.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {{1, 10'000},
                                                           {2, 20'000},
                                                           {5, 160'000},
                                                           {6, 300'000},
                                                           {12, 300'000},
                                                           {13, 300'000},
                                                           {4'294'967'295u, 300'000}};
  for (auto [attempts, delay] : cases) EXPECT_EQ(retry_delay_ms(attempts), delay) << attempts;
}

// An answer that breaks off after its status line keeps it: a 5xx waits and the write goes out
// again; any 2xx is the write taken, which links no work record when its body is unreadable and
// never brings in the fallback.
TEST_F(Outbox, AnAnswerThatBreaksOffAfterItsStatusKeepsItsMeaning) {
  // Shorter than the 1500 ms stall of the second case, so that answer ends in a timeout after its
  // status line has arrived.
  outbox_http = HttpClient::build({.user_agent = "BrindleDesktop/0.4.1", .timeout = 300ms});
  // Three of the bodies break off on the way. The last arrives whole but is not valid JSON, and
  // must come to the same as the cut 200.
  const struct {
    const char* name;
    fakes::FakeResponse fault;
    bool waits;
  } cases[] = {
      {"cut 503", {.status = 503, .body = "Service down", .cut_body_at = 4}, true},
      {"stalled 503",
       {.status = 503, .body = "Service down", .cut_body_at = 4, .stall = 1500ms},
       true},
      {"cut 200",
       {.status = 200,
        .headers = {{"Content-Type", "application/json"}},
        .body = R"({"id":9})",
        .cut_body_at = 3},
       false},
      {"garbled 200", fakes::FakeResponse::json(200, R"({"id":9)"), false},
  };
  std::uint64_t ticket = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conversation = "conv-" + std::to_string(ticket);
    const std::string path = "/api/tickets/" + std::to_string(ticket) + "/work/";
    // The handler stays among the server's routes after this turn of the loop, so it holds its own
    // copy of the fault and shares the counter. The first request gets the fault and later ones a
    // 201.
    auto answers = std::make_shared<std::atomic<int>>(0);
    server.route("POST", "/app" + path, [fault = c.fault, answers](const auto&) {
      return (*answers)++ == 0 ? fault : fakes::FakeResponse::json(201, R"({"id":9})");
    });
    json claimed = work_record(ticket, conversation);
    claimed["fallback"] = {
        {"method", "POST"}, {"path", path}, {"body", claimed["body"]}, {"label", "work record"}};
    // Added after the fallback took its copy of the body, so only the write itself carries a
    // claim. The check at the end of the case uses this to show that the fallback never went out.
    claimed["body"]["claim"] = 77;
    start({session(ticket, conversation)});

    auto counts = queue(ticket, claimed);
    if (c.waits) {
      EXPECT_EQ(counts, (FlushCounts{.waiting = 1, .owed = 1}));
      ASSERT_EQ(stored(ticket).pending_writes.size(), 1u);
      // The message ends after the colon: the four bytes of body that did arrive are not quoted.
      EXPECT_EQ(stored(ticket).pending_writes[0].last_error,
                "work record was not written: Brindlewick said 503 Service Unavailable: ");
      clock_ms += 10'000;
      EXPECT_EQ(flush(), (FlushCounts{.sent = 1}));
      EXPECT_EQ(stored(ticket).server_id, 9u);
    } else {
      EXPECT_EQ(counts, (FlushCounts{.sent = 1}));
      // The service took the write, so it counts as sent although the record's id is lost.
      // Treating it as failed would send it again and could make a second record.
      EXPECT_EQ(stored(ticket).server_id, std::nullopt);
      EXPECT_EQ(stored(ticket).pending_writes, std::vector<PendingWrite>{});
    }
    EXPECT_EQ(stored(ticket).record_error, std::nullopt);
    auto sent = server.requests_to("/app" + path);
    EXPECT_EQ(sent.size(), c.waits ? 2u : 1u);
    for (const auto& each : sent) EXPECT_TRUE(json::parse(each.body).contains("claim"));
    ++ticket;
  }
}

// Web pages in the service's place wait, as a captive portal goes away; after a day of them,
// counted from the first, they are the service's refusal: the fallback takes the write's place,
// or the write is given up.
TEST_F(Outbox, ADayOfWebPagesInTheServicesPlaceMakesTheWriteFinal) {
  constexpr std::uint64_t kDayMs = 24 * 60 * 60 * 1000;
  // Three web pages: at once, a millisecond short of a day later, and 20 s after that.
  auto answer_pages_for_a_day = [this](std::uint64_t ticket, const json& write) {
    start({session(ticket)});
    // Exactly three pages are armed. In the second run the fallback goes out in the same flush as
    // the third page, and so gets a normal answer.
    tell_fake("/test/fail-next", {{"answer", "page"}, {"times", 3}});
    const std::uint64_t first = clock_ms;
    EXPECT_EQ(queue(ticket, write), (FlushCounts{.waiting = 1, .owed = 1}));
    // The second failure sets a delay of 20 s, so the third try comes 86,399,999 + 20,000 =
    // 86,419,999 ms after the first page, past the day of 86,400,000 ms.
    clock_ms = first + kDayMs - 1;
    EXPECT_EQ(flush(), (FlushCounts{.waiting = 1, .owed = 1}));
    const PendingWrite waiting = stored(ticket).pending_writes.at(0);
    // The time of the first page is kept through later ones. If each page moved it, the day would
    // start anew at each retry and the write would never become final.
    EXPECT_EQ(waiting.web_page_since, first);
    EXPECT_EQ(waiting.attempts, 2u);
    clock_ms = waiting.next_at;
    return flush();
  };

  EXPECT_EQ(answer_pages_for_a_day(1, comment(1)), (FlushCounts{.dropped = 1}));
  EXPECT_EQ(stored(1).pending_writes, std::vector<PendingWrite>{});
  EXPECT_EQ(stored(1).error,
            "outcome comment was not written: Brindlewick has no such endpoint (it answered "
            "with a web page)");

  json suggestion = {{"method", "POST"},
                     {"path", "/api/proposals/"},
                     {"body", {{"task", 2}, {"kind", "comment"}, {"payload", {{"body", "try x"}}}}},
                     {"label", "suggestion"},
                     {"fallback",
                      {{"method", "POST"},
                       {"path", "/api/tasks/2/comments/"},
                       {"body", {{"body", "a suggestion"}}},
                       {"label", "proposals comment"}}}};
  // The suggestion counts as dropped and its fallback as sent, both in the one flush. Since the
  // fallback went out, the session shows no error.
  EXPECT_EQ(answer_pages_for_a_day(2, suggestion), (FlushCounts{.sent = 1, .dropped = 1}));
  EXPECT_EQ(stored(2).error, std::nullopt);
  auto log = taken();
  // What the fake refuses or answers with a page is not listed here, so of both runs only the
  // fallback remains.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/app/api/tasks/2/comments/");
}

TEST_F(Outbox, StatusWritesWaitForTheWorkRecordAndThenNameIt) {
  start({session(3, "conv-3")});
  tell_fake("/test/fail-next", {{"answer", 503}, {"times", 1}});
  EXPECT_EQ(queue(3, work_record(3, "conv-3")), (FlushCounts{.waiting = 1, .owed = 1}));
  // Nothing is tried in this flush: the record is not due for another 10 s, and the status needs
  // the id which that record will bring. So `waiting` is 0 and both writes are owed.
  EXPECT_EQ(queue(3, work_status("conv-3", "waiting")), (FlushCounts{.owed = 2}))
      << "held back behind the waiting work record";

  clock_ms += 10'000;
  // One flush is enough for both. The record goes first, and the id 1 in its reply is stored on
  // the session and then fills the path of the status write, /api/work/1/.
  EXPECT_EQ(flush(), (FlushCounts{.sent = 2}));
  Session linked = stored(3);
  EXPECT_EQ(linked.server_id, 1u);
  EXPECT_EQ(linked.server_conversation, "conv-3");
  EXPECT_EQ(linked.record_error, std::nullopt);
  auto log = taken();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/app/api/tickets/3/work/");
  EXPECT_EQ(log[1]["method"], "PATCH");
  EXPECT_EQ(log[1]["path"], "/app/api/work/1/");
  EXPECT_EQ(linked.pending_writes, std::vector<PendingWrite>{});
}

// The ticket may be worked again before an earlier run's record is made: the record still reaches
// the turns owed to that run, though the session has moved on to another conversation.
TEST_F(Outbox, AWorkRecordMadeLateNamesTheTurnsOwedToItsConversation) {
  Session again = session(3, "conv-b");
  again.turns_owed = {{.conversation = "conv-a", .window = "w"}, {.conversation = "conv-b"}};
  start({again});
  // The record names conv-a, which the session has left. Its id goes to the owed turns of the same
  // conversation, and those of conv-b stay without one.
  ASSERT_TRUE(queue(3, work_record(3, "conv-a")));
  EXPECT_EQ(stored(3).turns_owed,
            (std::vector<OwedTurns>{{.conversation = "conv-a", .window = "w", .record = 1},
                                    {.conversation = "conv-b"}}));
  // The session is on conv-b, so this record, the fake's second, gives its id both to the turns
  // and to server_id.
  ASSERT_TRUE(queue(3, work_record(3, "conv-b")));
  EXPECT_EQ(stored(3).turns_owed[1].record, 2u);
  EXPECT_EQ(stored(3).server_id, 2u);
}

TEST_F(Outbox, AWorkRecordThatFailsForGoodGivesUpTheWritesThatNameIt) {
  start({session(4, "conv-4")});
  tell_fake("/test/fail-next", {{"answer", 400}, {"times", 1}});
  EXPECT_EQ(queue(4, work_record(4, "conv-4")), (FlushCounts{.dropped = 1}));
  // Failures of a work record, and of a status write that names one, go to record_error; the
  // session's own error stays empty.
  ASSERT_TRUE(stored(4).record_error);
  EXPECT_TRUE(
      stored(4).record_error->starts_with("work record was not written: Brindlewick said 400"));
  // No id exists and none is on its way, so the status is dropped at once. Holding it, as behind a
  // record that still waits, would keep it owed for ever.
  EXPECT_EQ(queue(4, work_status("conv-4", "done")), (FlushCounts{.dropped = 1}));
  EXPECT_EQ(stored(4).record_error,
            "work status was not written: the work record was never created");
  EXPECT_EQ(stored(4).error, std::nullopt);
  EXPECT_EQ(taken().size(), 0u);
}

TEST_F(Outbox, AFallbackTakesTheFailedWritesPlaceAndLinksOnlyWhenItIsTheSameCall) {
  start({session(5, "conv-5"), session(6, "conv-6")});
  json with_claim = work_record(5, "conv-5");
  with_claim["body"]["claim"] = 77;
  // The same method and path as the write it replaces, with a body that lacks the claim. Its reply
  // therefore means the same, and its id may link the session.
  with_claim["fallback"] = {{"method", "POST"},
                            {"path", "/api/tickets/5/work/"},
                            {"body", work_record(5, "conv-5")["body"]},
                            {"label", "work record"}};
  tell_fake("/test/fail-next", {{"answer", 400}, {"times", 1}});
  EXPECT_EQ(queue(5, with_claim), (FlushCounts{.sent = 1, .dropped = 1}));
  EXPECT_EQ(stored(5).server_id, 1u) << "the fallback of the same call links the record";
  EXPECT_EQ(stored(5).error, std::nullopt);

  json suggestion = {{"method", "POST"},
                     {"path", "/api/proposals/"},
                     {"body", {{"task", 6}, {"kind", "comment"}, {"payload", {{"body", "try x"}}}}},
                     {"label", "suggestion"},
                     {"record", "conv-6"},
                     {"fallback",
                      {{"method", "POST"},
                       {"path", "/api/tasks/6/comments/"},
                       {"body", {{"body", "a suggestion"}}},
                       {"label", "proposals comment"}}}};
  // Both the suggestion and its fallback are refused, so both count as dropped in this flush.
  tell_fake("/test/fail-next", {{"answer", 400}, {"times", 2}});
  EXPECT_EQ(queue(6, suggestion), (FlushCounts{.dropped = 2}))
      << "a fallback that fails too is given up, having no fallback of its own";
  EXPECT_EQ(stored(6).server_id, std::nullopt);
  EXPECT_EQ(stored(6).record_error, std::nullopt);
  // The suggestion names conv-6, but its fallback is a different call. So the last failure is told
  // in the session's error, under the fallback's own label, and record_error stays empty.
  ASSERT_TRUE(stored(6).error);
  EXPECT_TRUE(stored(6).error->starts_with("proposals comment was not written: "));
}

TEST_F(Outbox, AReplyIdThatIsNoWholeNonNegativeNumberLeavesTheLinkAlone) {
  for (const char* reply : {R"({"id": "7"})", R"({"id": -1})", R"({"id": 1.5})", "[1]", "null"}) {
    SCOPED_TRACE(reply);
    start({session(7)});
    PendingWrite sent{.id = "w", .record = "conv-1"};
    // The write has to be in the session's list first: the outcome of a write that is not there is
    // ignored, and the checks below would then show nothing about the reply.
    ASSERT_TRUE(work->change([&](Sessions& s) { s[0].pending_writes.push_back(sent); }));
    ASSERT_TRUE(
        apply_write_result(*work, 7, sent, SendSucceeded{nlohmann::ordered_json::parse(reply)}));
    EXPECT_EQ(stored(7).server_id, std::nullopt);
    // An unusable id does not make the send a failure: the write leaves the queue as sent.
    EXPECT_TRUE(stored(7).pending_writes.empty());
  }
}

TEST_F(Outbox, OneFlushSendsAtMost64WritesOfOneSession) {
  Session busy = session(8);
  // One more than a flush sends for one session, so the last write stays owed and goes out with
  // the next flush.
  for (int i = 0; i < 65; ++i) {
    busy.pending_writes.push_back({.id = std::to_string(i),
                                   .path = "/api/tasks/8/comments/",
                                   .body = {{"body", std::to_string(i)}},
                                   .label = "comment"});
  }
  start({busy});
  EXPECT_EQ(flush(), (FlushCounts{.sent = 64, .owed = 1}));
  EXPECT_EQ(flush(), (FlushCounts{.sent = 1}));
  auto log = taken();
  ASSERT_EQ(log.size(), 65u);
  // The order holds across the two flushes, not only within the first.
  for (int i = 0; i < 65; ++i) EXPECT_EQ(log[i]["body"]["body"], std::to_string(i));
}

TEST_F(Outbox, AWriteLeftOutOfTheQueueMeanwhileTakesNoBookingNorAJournalLine) {
  start({session(9)});
  PendingWrite gone{.id = "gone"};
  // The write is in no session's list, so there is nothing to record and the call succeeds.
  // Although the outcome is a failure, the session gets no error and no journal is made.
  ASSERT_TRUE(apply_write_result(*work, 9, gone, SendFailed{"x"}));
  EXPECT_EQ(stored(9), session(9));
  EXPECT_FALSE(std::filesystem::exists(dir / "work.journal"));
}

// A flush does not write work.json again after each send: each outcome is a line of the journal,
// which work.json takes in once the flush is over.
TEST_F(Outbox, EachOutcomeGoesToTheJournalAndWorkJsonTakesThemInAtTheFlushsEnd) {
  Session owing = session(13);
  for (const char* id : {"a", "b"}) {
    owing.pending_writes.push_back(
        {.id = id, .path = "/api/tasks/13/comments/", .body = {{"body", id}}, .label = "comment"});
  }
  start({owing});
  // Writes work.json with both writes owed, which gives the comparison below its starting bytes.
  ASSERT_TRUE(work->change([](Sessions&) {}));
  const std::string before = read_bytes(dir / "work.json");

  // Books the outcome of "a" without a request, so the flush further down has only "b" to send.
  ASSERT_TRUE(apply_write_result(*work, 13, owing.pending_writes[0], SendSucceeded{nullptr}));
  EXPECT_EQ(read_bytes(dir / "work.json"), before);
  // load_work_file reads the journal along with work.json, so it sees the booking that work.json
  // alone does not have yet.
  EXPECT_EQ(load_work_file(dir / "work.json")->sessions, work->sessions())
      << "work.json and the journal hold the booking";

  EXPECT_EQ(flush(), (FlushCounts{.sent = 1}));
  // Here only the bytes of work.json are parsed, without the journal, so equality shows that the
  // file itself has taken in both outcomes.
  EXPECT_EQ(work_file_from_text(read_bytes(dir / "work.json")), work->sessions());
  EXPECT_FALSE(std::filesystem::exists(dir / "work.journal"));
}

// A full disk: when neither the journal nor work.json can record what a send came to, the flush
// stops there, so that a restart before space returns sends again only that one write.
TEST_F(Outbox, ASendWhoseOutcomeCannotBeRecordedStopsTheFlushUntilWorkJsonHoldsIt) {
  constexpr int kWrites = 5;
  Session owing = session(14);
  for (int i = 0; i < kWrites; ++i) {
    const std::string id = "w" + std::to_string(i);
    owing.pending_writes.push_back(
        {.id = id, .path = "/api/tasks/14/comments/", .body = {{"body", id}}, .label = "comment"});
  }
  // The ids w0 to w4 are equally long, so this length holds for each booking. With room for 2 *
  // line + 8 bytes two lines fit and the third does not: the third write has gone out by then,
  // which makes `sent` 3. With 16 bytes even the first line fails, which makes it 1.
  const std::size_t line = journal_line(Booking{14, "w0", Sent{}}).size();
  struct FullDisk {
    const char* when;
    rlim_t room;  // bytes a file may grow to
    std::uint64_t sent;
  };
  for (const FullDisk& c : {FullDisk{"full before the flush", 16, 1},
                            FullDisk{"filling after two sends", 2 * line + 8, 3}}) {
    SCOPED_TRACE(c.when);
    std::filesystem::remove_all(dir / "work.json");
    std::filesystem::remove_all(dir / "work.journal");
    // The fake's log runs on through both cases, so each case counts from where it began.
    const std::size_t taken_before = taken().size();
    start({owing});
    ASSERT_TRUE(work->change([](Sessions&) {}));
    const std::string before = read_bytes(dir / "work.json");

    FlushCounts held;
    {
      // The limit covers the flush alone, so the checks below read the files with the disk free
      // again.
      fakes::FileSizeLimit full(c.room);
      held = flush();
    }
    ASSERT_TRUE(held.error);
    EXPECT_TRUE(held.error->starts_with("cannot write " + (dir / "work.json").string() + ": "))
        << *held.error;
    EXPECT_EQ(held.sent, c.sent);
    EXPECT_EQ(held.owed, kWrites - c.sent) << "what was not sent is still owed";
    EXPECT_EQ(flush_counts_json(held).value("error", ""), *held.error);
    EXPECT_EQ(taken().size() - taken_before, c.sent);
    EXPECT_EQ(stored(14).pending_writes.size(), kWrites - c.sent);
    EXPECT_EQ(stored(14).error, held.error);
    // One more than memory holds, because the outcome of the last send is in no file. In the first
    // case the files owe 5 - 1 + 1 = 5 writes and memory 4; in the second 5 - 3 + 1 = 3, and
    // memory 2.
    EXPECT_EQ(load_work_file(dir / "work.json")->sessions.front().pending_writes.size(),
              kWrites - c.sent + 1)
        << "after a restart only the write whose outcome went unrecorded is sent again";
    // The failed rewrite leaves the old work.json whole, byte for byte.
    EXPECT_EQ(read_bytes(dir / "work.json"), before);

    {
      fakes::FileSizeLimit still_full(c.room);
      // The outcome that is still held has to be recorded before anything else is sent, and that
      // fails again here.
      FlushCounts again = flush();
      EXPECT_TRUE(again.error);
      EXPECT_EQ(again.sent, 0u) << "nothing goes out while its outcome could not be recorded";
    }
    // With room again, the flush first records the held outcome and then sends the rest. That
    // write is not sent a second time, so the fake has taken 5 in all.
    EXPECT_EQ(flush(), (FlushCounts{.sent = kWrites - c.sent}));
    EXPECT_EQ(taken().size() - taken_before, static_cast<std::size_t>(kWrites));
    EXPECT_TRUE(work_file_from_text(read_bytes(dir / "work.json"))->front().pending_writes.empty());
    // The notice speaks of this computer: once the flush goes on it leaves the session, so that
    // neither a later finish shows it nor a cancel posts it.
    EXPECT_EQ(stored(14).error, std::nullopt);
    EXPECT_EQ(work_file_from_text(read_bytes(dir / "work.json"))->front().error, std::nullopt);
  }
}

// A flush the page asked for that stops leaves what it could not record to the work loop, which
// records it at its next pass even when nothing else is owed, and tells the page.
TEST_F(Outbox, TheWorkLoopRecordsWhatAStoppedFlushCouldNotWhoeverRanIt) {
  FlushCounts held = start_and_stop_on_a_full_disk(session(16));
  ASSERT_TRUE(held.error);
  // So the pass below cannot be set going by an owed write: only the outcome held in memory is
  // left to deal with.
  ASSERT_EQ(held.owed, 0u) << "nothing else is owed";

  fakes::RecordingSink events;
  ApiAccess access = api();
  run(work_loop_pass(*work, access, settings, events));
  EXPECT_TRUE(work_file_from_text(read_bytes(dir / "work.json"))->front().pending_writes.empty());
  EXPECT_EQ(stored(16).error, std::nullopt);
  using Events = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
  // Exactly one event, carrying the whole list of sessions as it stands after the outcome was
  // recorded and the notice taken away.
  EXPECT_EQ(events.events(),
            (Events{{std::string(kWorkChanged), sessions_json(work->sessions())}}));
  EXPECT_EQ(taken().size(), 1u) << "the write went out once";

  run(work_loop_pass(*work, access, settings, events));
  EXPECT_EQ(events.events().size(), 1u) << "with nothing owed nor held, a pass does nothing";
}

// While no file holds an outcome, its notice stands in the session's error; when it leaves, the
// session's own reason is back, as the page lists it.
TEST_F(Outbox, TheNoticeOfAFullDiskGivesTheSessionItsOwnErrorBack) {
  const std::string reason = "the agent stopped";
  Session failed = session(17);
  failed.status = "failed";
  failed.error = reason;
  FlushCounts held = start_and_stop_on_a_full_disk(failed);
  ASSERT_TRUE(held.error);
  // The notice takes the place of `reason` for now, so the session's own text has to be kept aside
  // to be put back.
  EXPECT_EQ(stored(17).error, held.error);

  // The comment went out in the stopped flush. This one only records its outcome, so each count is
  // 0.
  EXPECT_EQ(flush(), FlushCounts{});
  EXPECT_EQ(stored(17).error, reason);
  EXPECT_EQ(sessions_json(work->sessions())[0]["error"], reason) << "as work_list gives it";
  EXPECT_EQ(work_file_from_text(read_bytes(dir / "work.json"))->front().error, reason);
}

struct RefusedCase {
  json request;
  const char* message;
};

TEST_F(Outbox, QueueRefusesWhatCouldNotGoOutAndQueuesNothing) {
  start({session(10)});
  // Each request below spoils one thing in a write that would otherwise be taken, so its error can
  // come from that alone. A fallback is checked when its write is queued, not when it is first
  // needed.
  json get = comment(10);
  get["method"] = "GET";
  json unnamed = work_status("conv-1", "done");
  unnamed.erase("record");
  json fallback_names_session = comment(10);
  fallback_names_session["fallback"] = work_status("conv-1", "done");
  fallback_names_session["fallback"].erase("record");
  json refused_fallback = comment(10);
  refused_fallback["fallback"] = {
      {"method", "POST"}, {"path", "/api/nowhere/"}, {"body", json::object()}, {"label", "x"}};
  json unknown_field = comment(10);
  unknown_field["body"]["extra"] = 1;
  const RefusedCase cases[] = {
      {unnamed, "only a work record's transition names {session}"},
      {get, "a read carries no body"},
      {fallback_names_session, "a fallback names no work record"},
      {refused_fallback, "this app does not make the call POST /api/nowhere/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    auto counts = queue(10, c.request);
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), c.message);
  }
  // Kept out of the table because its message is not compared as a whole: it only has to name the
  // unknown field.
  auto unknown = queue(10, unknown_field);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("extra"), std::string::npos) << unknown.error();

  auto no_session = queue(11, comment(11));
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error(), "no work session for ticket 11");
  EXPECT_TRUE(std::filesystem::exists(dir / "work.json")) << "work.json is written all the same";
  EXPECT_TRUE(stored(10).pending_writes.empty());
  EXPECT_EQ(taken().size(), 0u);
}

TEST_F(Outbox, ANewSessionIsKeptAndTakesWritesWhenAllTheOthersOweWrites) {
  Sessions owing;
  for (std::uint64_t id = 1; id <= kSessionCap; ++id) {
    owing.push_back(session(id));
    // Due an hour after the start, so that the flush made by queue below leaves these writes owed
    // and their sessions cannot be dropped to make room.
    owing.back().pending_writes.push_back(
        {.id = "later", .label = "comment", .next_at = kStartMs + 3'600'000});
  }
  start(owing);
  auto saved = save_session(*work, session(500));
  ASSERT_TRUE(saved) << saved.error();
  // Here the cap gives way: each of the old sessions owes a write, so none may go, and the new one
  // is kept as well.
  ASSERT_EQ(saved->size(), kSessionCap + 1) << "nothing that is owed is dropped";
  EXPECT_EQ(saved->front().task_id, 500u);

  // Queueing must not trim the list either. If the new session were the one to go, being the only
  // one that owes nothing, its write would have no session to belong to.
  auto counts = queue(500, comment(500));
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(work->sessions().size(), kSessionCap + 1);
  EXPECT_EQ(work->sessions().front().task_id, 500u);
}

// Works through the app's named commands, so that the reply and the events sent to the page are
// checked as well as the stored sessions.
class WorkQueueCommand : public fakes::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fakes::serve_fake_backlog(server);
    store(KeyCredential{std::string(fakes::kFakePersonalKey)});
  }
  // How many writes the ticket owed in each work:changed after the first `skipped` events.
  std::vector<std::size_t> owed_in_changes(std::uint64_t ticket, std::size_t skipped) {
    std::vector<std::size_t> owed;
    auto events = app->events.events();
    // The events are copied into a local first, which keeps alive the storage that the span looks
    // at. `skipped` must not exceed their number.
    for (const auto& [name, payload] : std::span(events).subspan(skipped)) {
      if (name != "work:changed") continue;
      for (const auto& session : payload) {
        // Adds one entry for each event that lists the ticket, so the length of the result also
        // tells how many such events there were.
        if (session.at("task_id") == ticket) owed.push_back(session.at("pending_writes").size());
      }
    }
    return owed;
  }
};

TEST_F(WorkQueueCommand, RepliesWithTheCountsOfTheFlushThatSendsTheWrite) {
  struct Case {
    int status;
    FlushCounts counts;
    std::size_t owed_here;  // what the case's own ticket owes after the flush
  };
  // `owed` counts the writes of every ticket, so the waiting writes of earlier cases too.
  const Case cases[] = {
      {201, {.sent = 1}, 0},
      {400, {.dropped = 1}, 0},
      {503, {.waiting = 1, .owed = 1}, 1},
      {401, {.waiting = 1, .owed = 2}, 1},
  };
  std::uint64_t ticket = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/api/tasks/" + std::to_string(++ticket) + "/comments/";
    server.route("POST", "/app" + path, [status = c.status](const auto&) {
      return fakes::FakeResponse::json(status, R"({"id": 5})");
    });
    ASSERT_TRUE(call("work_save", {{"session", {{"task_id", ticket}}}}));
    // Taken after work_save, so that only events from work_queue are looked at.
    const std::size_t skipped = app->events.events().size();

    auto reply = call("work_queue", {{"taskId", ticket},
                                     {"write",
                                      {{"method", "POST"},
                                       {"path", path},
                                       {"body", {{"body", "done"}}},
                                       {"label", "outcome comment"}}}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, flush_counts_json(c.counts));
    EXPECT_EQ(server.requests_to("/app" + path).size(), 1u);
    EXPECT_EQ(owed_in_changes(ticket, skipped), (std::vector<std::size_t>{c.owed_here}))
        << "one work:changed, after the flush";
  }
}

// A power loss may lose a booking that is not yet on the disk, and its write goes out again: so
// the next write of a ticket waits for its last booking's sync, while the writes of other
// tickets go out meanwhile.
TEST_F(Outbox, AWriteGoesOutOnceTheBookingOfItsTicketsWriteBeforeIsOnTheDisk) {
  struct Case {
    const char* name;
    std::uint64_t first;    // the first ticket's number
    std::vector<int> owed;  // comments owed by each ticket
  };
  // The ticket numbers do not overlap between cases. The final check reads the fake's whole log
  // and expects each ticket to start at 0.
  const Case cases[] = {{"one ticket", 21, {4}},
                        {"three tickets", 31, {4, 4, 4}},
                        {"tickets owing more and fewer", 41, {1, 5, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "work.json");
    const std::size_t before = server.requests().size();
    WatchedSyncs syncs(server);
    start(owing_comments(c.first, c.owed), syncs.sync());
    ASSERT_TRUE(work->change([](Sessions&) {}));
    std::size_t owed = 0;
    for (int each : c.owed) owed += static_cast<std::size_t>(each);

    EXPECT_EQ(flush(), (FlushCounts{.sent = owed}));

    const auto requests = server.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      const std::string id = json::parse(requests[i].body).value("body", "");
      const auto dash = id.find('-');
      const int n = std::stoi(id.substr(dash + 1));
      // The first write of a ticket has no booking before it to wait for.
      if (n == 0) continue;
      // The dash is kept with the ticket, so "31-2" gives "31-1".
      const std::string earlier = id.substr(0, dash + 1) + std::to_string(n - 1);
      const auto durable_at = syncs.durable_at(earlier);
      ASSERT_TRUE(durable_at) << "no sync put the booking of " << earlier << " on the disk";
      // durable_at counts the requests taken by the time the booking was on the disk. For the
      // request at index 5, a count of 5 means that only indexes 0 to 4 had arrived, which is in
      // order; 6 means that this request was already among them.
      EXPECT_LE(*durable_at, i) << id << " went out before the booking of " << earlier
                                << " was on the disk";
    }
    // No sync is left open when the flush returns, not even for the last booking of a ticket,
    // which no later write waits for.
    EXPECT_FALSE(work->owes_sync());
    const auto held = work_file_from_text(read_bytes(dir / "work.json"));
    ASSERT_TRUE(held);
    for (const auto& session : *held)
      EXPECT_TRUE(session.pending_writes.empty()) << session.task_id;
  }
  expect_once_in_order(server, 4 + 12 + 8);
}

// A journal that cannot be synced hands its bookings to work.json; when that cannot be written
// either, the flush stops before any ticket sends a second write whose booking the disk lacks.
TEST_F(Outbox, ABookingTheJournalCannotSyncGoesToWorkJsonOrStopsTheFlush) {
  // Measured for a two-digit ticket and a one-digit number, the form of each id used below, so it
  // holds for each booking.
  const std::size_t line = journal_line(Booking{31, "31-0", Sent{}}).size();
  const auto work_json = dir / "work.json";
  struct Case {
    const char* name;
    std::optional<rlim_t> room;  // bytes a file may grow to, while the flush runs
  };
  std::uint64_t first = 8;
  for (const Case& c : {Case{"work.json takes them", std::nullopt},
                        Case{"work.json cannot take them", 4 * line + 8}}) {
    SCOPED_TRACE(c.name);
    // Gives tickets 11 and 12 to the first case, and 14 and 15 to the second: distinct between the
    // cases, and two digits long as the line length above needs.
    first += 3;
    std::filesystem::remove_all(work_json);
    std::filesystem::remove_all(dir / "work.journal");
    const std::size_t before = comments_sent(server).size();
    // Each sync fails, so in this test a booking can become durable only by way of work.json.
    WatchedSyncs failing(server, true);
    start(owing_comments(first, {3, 3}), failing.sync());
    ASSERT_TRUE(work->change([](Sessions&) {}));

    FlushCounts counts;
    {
      // Left empty in the first case, so the disk has room there. In the second the journal can
      // still grow by the few lines needed, while work.json does not fit.
      std::optional<fakes::FileSizeLimit> full;
      if (c.room) full.emplace(*c.room);
      counts = flush();
    }
    const auto sent = comments_sent(server);
    const std::vector<std::pair<std::string, int>> flushed(sent.begin() + before, sent.end());
    if (!c.room) {
      // A failed sync alone does not stop the flush: once work.json holds the bookings, the
      // tickets' next writes may go out.
      EXPECT_EQ(counts, (FlushCounts{.sent = 6}));
      EXPECT_TRUE(work_file_from_text(read_bytes(work_json))->front().pending_writes.empty());
      continue;
    }
    ASSERT_TRUE(counts.error);
    EXPECT_TRUE(counts.error->starts_with("cannot write " + work_json.string() + ": "))
        << *counts.error;
    for (const auto& [ticket, n] : flushed)
      EXPECT_EQ(n, 0) << "ticket " << ticket
                      << " sent a write after one whose booking no file holds";
    // The number sent is taken from the fake and not fixed, since one or both tickets may have
    // sent their first write before the flush stopped.
    EXPECT_EQ(counts.sent, flushed.size());
    EXPECT_EQ(counts.owed, 6 - flushed.size());
    const auto noticed = [&] {
      // Counts the sessions whose error equals the flush's own. Only one of them carries the
      // notice, even when both tickets had sent a write.
      return std::ranges::count(work->sessions(), counts.error, &Session::error);
    };
    EXPECT_EQ(noticed(), 1) << "a session whose booking went unrecorded shows why";

    EXPECT_EQ(flush(), (FlushCounts{.sent = 6 - flushed.size()}));
    EXPECT_EQ(noticed(), 0);
  }
  // Six comments from each case, none sent twice, although the second case was stopped and then
  // resumed.
  expect_once_in_order(server, 12);
}

// A booking waits for a sync of its own only until something else puts the journal, or
// work.json holding it, on the disk.
TEST_F(Outbox, ABookingIsOnTheDiskOnceSyncedOrTakenInByAnotherDurableWrite) {
  struct Case {
    const char* name;
    std::function<bool(WorkState&)> write;
  };
  const Case cases[] = {
      {"its sync", [](WorkState& w) { return w.sync_bookings().has_value(); }},
      {"a rewrite of work.json",
       [](WorkState& w) { return w.change([](Sessions&) {}).has_value(); }},
      {"a save appended to the journal",
       [](WorkState& w) { return save_session(w, owing_comments(31, {0})[0]).has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "work.json");
    std::filesystem::remove_all(dir / "work.journal");
    Sessions owing = owing_comments(31, {2, 1});
    start(owing);
    ASSERT_TRUE(work->change([](Sessions&) {}));
    // Books the outcome directly, without a flush, so that no sync follows until the case makes
    // its own durable write.
    ASSERT_TRUE(apply_write_result(*work, 31, owing[0].pending_writes[0], SendSucceeded{nullptr}));
    // What is owed is kept by ticket: 32 has no booking, so its next write has nothing to wait
    // for. Without an argument, owes_sync asks about all tickets.
    EXPECT_TRUE(work->owes_sync(31));
    EXPECT_FALSE(work->owes_sync(32));

    ASSERT_TRUE(c.write(*work));
    EXPECT_FALSE(work->owes_sync());
    const auto held = load_work_file(dir / "work.json");
    ASSERT_TRUE(held);
    const auto ticket = std::ranges::find(held->sessions, 31u, &Session::task_id);
    ASSERT_NE(ticket, held->sessions.end());
    // Ticket 31 owed two comments and one was booked. In the save case the session handed over
    // lists no writes, yet the other comment stays owed, so a save does not clear the queue.
    EXPECT_EQ(ticket->pending_writes.size(), 1u) << "the files hold the booking";
  }
}

TEST_F(Outbox, AWriteThatWorkJsonCouldNotHoldIsNeitherQueuedNorSent) {
  write_bytes(dir / "blocker", "a file where the folder of work.json would be");
  // work.json would lie below a plain file, so its folder cannot be created and each write of it
  // fails. The clock is read through the lambda at each call, so it follows later changes of
  // clock_ms.
  work = std::make_unique<WorkState>(runtime.executor(), dir / "blocker" / "work.json",
                                     LoadedWork{{session(12)}}, [this] { return clock_ms.load(); });
  auto counts = queue(12, comment(12));
  ASSERT_FALSE(counts);
  EXPECT_TRUE(counts.error().starts_with("cannot create " + (dir / "blocker").string() + ": "))
      << counts.error();
  // The write is taken out of memory again when it cannot be saved, so the flush below has nothing
  // to send. Otherwise a comment could go out after its caller had been told that it was refused.
  EXPECT_TRUE(stored(12).pending_writes.empty());
  EXPECT_EQ(flush(), FlushCounts{});
  EXPECT_EQ(taken().size(), 0u);
}

}  // namespace
}  // namespace brindle
