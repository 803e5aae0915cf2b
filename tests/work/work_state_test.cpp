/*
 * Runs drop_turns_owed_without_record over a table of sessions that each owe the turns of one
 * conversation, and compares the whole session afterwards. The table varies three things: whose
 * conversation the entry names, the status of the session, and whether a record exists or a
 * waiting write would make it. The function changes a Session built in memory, so no store and no
 * file take part.
 */
#include "work/work_state.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

struct OwedCase {
  const char* what;
  const char* status;  // the session's; its conversation is "own"
  OwedTurns owed;
  std::vector<PendingWrite> pending;
  // Whether the entry is still in turns_owed after the call.
  bool kept;
};

// The record member is what ties the write to an owed entry: record_post("own") does not keep an
// entry of "older".
PendingWrite record_post(const char* conversation) {
  return {.id = "record", .path = "/api/tickets/1/work/", .record = conversation};
}

// An entry goes when its run is over (another conversation of the ticket, an earlier run's, or
// the session's own once it has ended), no record was made for it, and no POST that would make
// one waits; every other entry stays.
TEST(DropTurnsOwedWithoutRecord, DropsAnEntryOnlyWhenItsRunIsOverAndNoRecordWasMadeNorWillBe) {
  // A status write that names the same conversation keeps nothing, since it changes a record and
  // makes none. Record 0 in the cancelled case still counts as a record: what matters is that the
  // member is set, not its value.
  const OwedCase cases[] = {
      {"another conversation, no record, none coming",
       "running",
       {.conversation = "older"},
       {},
       false},
      {"another conversation, the session ended too", "done", {.conversation = "older"}, {}, false},
      {"another conversation, only a status write waits",
       "running",
       {.conversation = "older"},
       {{.id = "status",
         .method = Method::Patch,
         .path = "/api/work/{session}/",
         .record = "older"}},
       false},
      {"another conversation, a record POST of another one waits",
       "running",
       {.conversation = "older"},
       {record_post("own")},
       false},
      {"own conversation, the session starting", "starting", {.conversation = "own"}, {}, true},
      {"own conversation, the session running", "running", {.conversation = "own"}, {}, true},
      {"own conversation, the session waiting", "waiting", {.conversation = "own"}, {}, true},
      {"own conversation, the session paused", "paused", {.conversation = "own"}, {}, true},
      {"own conversation, the session done", "done", {.conversation = "own"}, {}, false},
      {"own conversation, the session failed", "failed", {.conversation = "own"}, {}, false},
      {"own conversation, the session cancelled", "cancelled", {.conversation = "own"}, {}, false},
      {"another conversation with a record",
       "running",
       {.conversation = "older", .record = 5},
       {},
       true},
      {"another conversation with a record, the session ended",
       "done",
       {.conversation = "older", .record = 5},
       {},
       true},
      {"own conversation with a record, the session ended",
       "cancelled",
       {.conversation = "own", .record = 0},
       {},
       true},
      {"another conversation whose record POST waits",
       "running",
       {.conversation = "older"},
       {record_post("older")},
       true},
      {"own conversation whose record POST waits, the session ended",
       "failed",
       {.conversation = "own"},
       {record_post("own")},
       true},
  };
  for (const OwedCase& c : cases) {
    SCOPED_TRACE(c.what);
    Session session{.task_id = 1, .conversation = "own", .status = c.status};
    session.pending_writes = c.pending;
    session.turns_owed = {c.owed};
    // Copied before the call, so that the comparison also covers the status and pending_writes.
    // One entry is owed, so dropping it leaves an empty list.
    Session expected = session;
    if (!c.kept) expected.turns_owed.clear();
    drop_turns_owed_without_record(session);
    EXPECT_EQ(session, expected) << "nothing else changes";
  }
}

}  // namespace
}  // namespace brindle
