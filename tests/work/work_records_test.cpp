/*
 * Checks that a list of sessions keeps its meaning and its exact text on the way between work.json
 * and memory. The golden files are read through work_file_from_text and written back with
 * work_file_text, while single sessions and write requests go through the functions that take a
 * parsed JSON value. A table of short texts fixes which input reads and how the message for a
 * refused one begins. The count, order and defaults of the fields are held in several places at
 * once, namely the golden files, the expected endings and the array lengths, so a new field has to
 * be added to them together. One test keeps a single WorkFileTexts over a row of lists, because
 * its result could depend on the calls before.
 */
#include "work/work_records.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/temp_folder_fixture.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

// The text comes from the source tree and is compared as it stands. A line break added at the end
// of full.json or empty.json would fail the comparisons with the written text, although the reader
// takes white space there.
std::string golden(const std::string& name) {
  return read_bytes(std::filesystem::path(BRINDLE_SOURCE_DIR) / "tests/work/golden" / name);
}

// EXPECT instead of ASSERT, because an ASSERT can't return from a function that has a result. A
// file that doesn't read marks the test as failed here and hands back an empty list, so the
// failure shows even where two such results are then compared with each other.
Sessions read_golden(const std::string& name) {
  auto sessions = work_file_from_text(golden(name));
  EXPECT_TRUE(sessions) << sessions.error();
  return sessions ? *sessions : Sessions{};
}

// Comparing the text alone would miss a value that is misread and then written back in the same
// way, so some fields are also looked at one by one. The size is asserted first because the lines
// after it index both sessions.
TEST(WorkFile, ReadsAndWritesTheGoldenFileByteForByte) {
  Sessions sessions = read_golden("full.json");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(work_file_text(sessions), golden("full.json"));
  // The second session of the file holds nothing but defaults, which pins how the default of each
  // field is written as well.
  EXPECT_EQ(sessions[1], Session{});
  const PendingWrite& record_write = sessions[0].pending_writes[0];
  EXPECT_EQ(record_write.method, Method::Post);
  ASSERT_TRUE(record_write.fallback);
  // The fallback has a body of its own, and the empty object inside it must come back as an
  // object, not as null or left out.
  EXPECT_EQ(record_write.fallback->body, json::parse(R"({"conversation":"conv-1","empty":{}})"));
  EXPECT_EQ(sessions[0].pending_writes[1].record, "") << "an empty record is present";
  EXPECT_EQ(sessions[0].pending_writes[2].record, std::nullopt);
  EXPECT_EQ(record_write.web_page_since, 1714557610000u);
  EXPECT_EQ(sessions[0].pending_writes[1].web_page_since, std::nullopt) << "left out when absent";
}

// In the array form a value is known by its position alone, in the object form by its name. Both
// must end in equal sessions, so the order of the fields is part of the file format.
TEST(WorkFile, TheArrayFormsUnknownKeysAndAnyKeyOrderReadAsTheSameSessions) {
  EXPECT_EQ(read_golden("array_form.json"), read_golden("full.json"));
}

TEST(WorkFile, TheFinishedTurnItsDigestTheOwedMoveCancelAndFollowUpAndTheTurnsOwedReadFromTheFile) {
  const Sessions sessions = read_golden("full.json");
  const Session& full = sessions[0];
  // This is 2^64 - 2, which neither a signed 64-bit integer nor a double can hold: a double would
  // round it to 2^64. It reads right only if the number stays an unsigned integer all the way.
  EXPECT_EQ(full.finished_turn, 18446744073709551614u);
  EXPECT_EQ(full.finished_digest, "9f86d081 \"done\"");
  EXPECT_EQ(full.move_owed, "done");
  EXPECT_EQ(full.cancel_owed, "conv-1");
  // The words and the text are separate fields: here the text is the words with a line about the
  // ticket after them. Different values in the two show that neither is read into the other's
  // place.
  EXPECT_EQ(full.follow_up_owed,
            (FollowUpOwed{.words = "Now the tests.",
                          .text = "Now the tests.\n\n[Brindlewick, ticket HBR-7]",
                          .key = "krv-desk-42-1714557700000",
                          .conversation = "conv-1",
                          .since = 3}));
  EXPECT_EQ(sessions[1].follow_up_owed, std::nullopt);
  // The entries must keep the order of the file. The second one has no record, so the expected
  // value leaves that field at its default, while the first is linked to record 7.
  EXPECT_EQ(full.turns_owed,
            (std::vector<OwedTurns>{
                {.conversation = "conv-0",
                 .window = "w-0",
                 .record = 7,
                 .folder = "/home/ann/src/harbour-old"},
                {.conversation = "conv-1", .window = "w-1", .folder = "/home/ann/src/harbour"}}));
}

TEST(WorkFile, TheRunAStartReplacedReadsFromTheFileAndASessionWithoutOneHasNone) {
  const Sessions sessions = read_golden("full.json");
  EXPECT_EQ(sessions[0].replaced_run, (ReplacedRun{.conversation = "conv-0",
                                                   .status = "cancelled",
                                                   .agent_name = "Veldra",
                                                   .started_at = "2024-05-01T09:00:00.000Z",
                                                   .ended_at = "2024-05-01T09:30:00.000Z",
                                                   .last_turn = 5}));
  EXPECT_EQ(sessions[1].replaced_run, std::nullopt);
}

TEST(WorkFile, AStartTkhAnsweredNeitherAskForReadsFromTheFile) {
  const Sessions sessions = read_golden("full.json");
  // One session of each kind is needed: a reader that passed over the field would leave false in
  // both, and the first check would fail.
  EXPECT_TRUE(sessions[0].start_unanswered);
  EXPECT_FALSE(sessions[1].start_unanswered);
}

// The golden files as they were before the finished turn, the owed move and the folder of the
// turns owed: they end the session and the entry, so a file written by an older version reads,
// taking defaults.
TEST(WorkFile, AFileWrittenBeforeTheFinishedTurnTheOwedMoveAndTheFolderReadsWithTheirDefaults) {
  // The expected sessions are today's golden ones with the newer fields put back to their
  // defaults, so the fields that older files do hold are still compared in full. A field added
  // later, which the older files lack too, needs its reset in this loop.
  Sessions expected = read_golden("full.json");
  for (Session& session : expected) {
    session.finished_turn.reset();
    session.finished_digest.clear();
    session.move_owed.reset();
    session.cancel_owed.reset();
    session.follow_up_owed.reset();
    session.start_unanswered = false;
    session.replaced_run.reset();
    for (OwedTurns& owed : session.turns_owed) owed.folder.clear();
  }
  EXPECT_EQ(read_golden("older_full.json"), expected);
  // The array form is why new fields go at the end. An older array is just shorter, and the values
  // it lacks take defaults; a field put in the middle would shift the older values after it into
  // the wrong places.
  EXPECT_EQ(read_golden("older_array_form.json"), expected);
}

TEST(WorkFile, AnEmptyListIsThreeLinesWithoutALineBreakAtTheEnd) {
  EXPECT_EQ(work_file_text({}), golden("empty.json"));
  // The same text is spelled out here, so a golden file that an editor has given a last line break
  // can be told from a writer that has changed.
  EXPECT_EQ(work_file_text({}), "{\n  \"sessions\": []\n}");
}

// What nlohmann's pretty writer makes of the whole list at once, the form work.json has always had.
std::string whole_dump(const Sessions& sessions) {
  return ordered_json{{"sessions", sessions_json(sessions)}}.dump(
      2, ' ', false, ordered_json::error_handler_t::replace);
}

// The texts kept from one write to the next stand for the sessions as they were: every change a
// save, a removal, an outbox booking or a repeated ticket brings is in the next text.
TEST(WorkFileTexts, EachTextIsTheWholeListsTextWhateverChangedSinceTheLast) {
  // The sessions differ in what they bring to the text: one has nested lists and owed writes, one
  // has a title with a line break, quotes and a byte that is never valid UTF-8, and one is nearly
  // empty.
  const Sessions golden_sessions = read_golden("full.json");
  Session owing = golden_sessions[0];
  Session plain{.task_id = 7, .title = "line\nbreak \"quoted\" \xff", .status = "done"};
  Session other{.task_id = 8, .summary = "s"};
  struct Step {
    const char* what;
    Sessions sessions;
  };
  // Only the list of pending writes differs from the session it was copied from. The ticket is the
  // same, so a text kept for that ticket must not be used again.
  Session booked = owing;
  booked.pending_writes.erase(booked.pending_writes.begin());
  Session retitled = plain;
  retitled.title = "another title";
  // The order matters, since each list is written with what was kept from the one before. In the
  // step where a ticket stands twice, ticket 7 is there with two titles; a text looked up by
  // ticket number alone would appear in both places. After the empty list, the sessions that
  // return must be written in full again.
  const Step steps[] = {
      {"the first text", {owing, plain, other}},
      {"nothing changed", {owing, plain, other}},
      {"a save moves a session first", {other, owing, plain}},
      {"a booking takes a write out", {other, booked, plain}},
      {"a field changes", {other, booked, retitled}},
      {"a ticket stands twice", {retitled, other, booked, plain}},
      {"one of the two goes", {other, booked, plain}},
      {"a session is removed", {other, plain}},
      {"the list is emptied", {}},
      {"sessions come back", {plain, owing}},
  };
  // One object for the whole loop. Made anew in each step, it would have no earlier texts to reuse
  // and the test would prove nothing about them.
  WorkFileTexts texts;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The expected text is built from nothing each time, so a stale or misplaced piece shows at
    // the step that caused it, named by the trace.
    EXPECT_EQ(texts.text(step.sessions), whole_dump(step.sessions));
  }
}

TEST(WorkFile, TheCompactFormIsThePrettyFormWithoutWhiteSpace) {
  Sessions sessions = read_golden("full.json");
  // Parsed as ordered_json, which keeps the names in the order of the file. The two dumps are then
  // equal only if the order of the fields agrees as well as their values.
  auto pretty = ordered_json::parse(golden("full.json"));
  EXPECT_EQ(sessions_json(sessions).dump(), pretty["sessions"].dump());
  std::string compact = session_json(Session{}).dump();
  EXPECT_TRUE(compact.starts_with(R"({"task_id":0,"key":"",)")) << compact;
  EXPECT_TRUE(compact.ends_with(
      R"("claim_desk":null,"turns_owed":[],"finished_turn":null,"finished_digest":"","move_owed":null,"cancel_owed":null,"follow_up_owed":null,"start_unanswered":false,"replaced_run":null})"))
      << compact;
  // Counts the fields written for a default session; optionals without a value are among them,
  // written as null. It goes with the 43 values refused further down: an array may hold at most
  // one value for each of the 42 fields.
  EXPECT_EQ(session_json(Session{}).size(), 42u);
}

// The count is looked at only when the text reads. A row with nullptr and no count therefore
// expects an empty list, as for "Sessions", whose capital makes it an unknown key.
struct ReadCase {
  const char* text;
  const char* error;  // the start of the message; nullptr when the file reads
  std::size_t sessions = 0;
};

// The duplicate rows can be tried only on text, since a parsed json object holds one value for a
// name. A known name given twice is refused even with equal values, while an unknown one, such as
// "x", may be repeated. Null is taken for an optional field like ended_at but refused for a
// string, a list or a boolean.
TEST(WorkFile, ReadsStrictlyAndWhole) {
  // The numbers sit at the edges of their types: 4294967295 is the largest 32-bit value and reads,
  // 4294967296 is one more and doesn't. 1e2 is refused for a ticket though it is a whole number,
  // because its notation makes it floating point. In [[{}, [7]]] the outer array is the file, its
  // first value is the list, and the list holds an empty object and an array giving ticket 7,
  // which makes two sessions.
  const ReadCase cases[] = {
      {"{}", nullptr},
      {R"({"sessions": []})", nullptr},
      {" \n{\"sessions\": [{}]}\r\n\t", nullptr, 1},
      {R"([[{}, [7]]])", nullptr, 2},
      {R"({"Sessions": [{}]})", nullptr},
      {R"({"sessions": null})", "invalid type: null, expected a sequence"},
      {R"({"sessions": [{}]} x)", "parse error"},
      {R"({"sessions": [], "sessions": []})", "duplicate field `sessions`"},
      {R"({"sessions": [{"key": null}]})", "invalid type: null, expected a string"},
      {R"({"sessions": [{"task_id": -1}]})", "invalid value: integer `-1`, expected u64"},
      {R"({"sessions": [{"task_id": 1.5}]})", "invalid type: floating point `1.5`"},
      {R"({"sessions": [{"task_id": 1e2}]})", "invalid type: floating point"},
      {R"({"sessions": [{"task_id": "7"}]})", "invalid type: string \"7\", expected u64"},
      {R"({"sessions": [{"proposals": 4294967296}]})", "invalid value: integer `4294967296`"},
      {R"({"sessions": [{"proposals": 4294967295}]})", nullptr, 1},
      {R"({"sessions": [{"reliance": -3}]})", nullptr, 1},
      {R"({"sessions": [{"ended_at": null, "x": 1, "x": 2}]})", nullptr, 1},
      {R"({"sessions": [{"key": "a", "key": "a"}]})", "duplicate field `key`"},
      {R"({"sessions": [{"ended_at": null, "ended_at": null}]})", "duplicate field `ended_at`"},
      {R"({"sessions": [{}, 7]})", "invalid type: integer `7`, expected struct Session"},
      {R"({"sessions": [{"requester": 7}]})",
       "invalid type: integer `7`, expected struct Requester"},
      {R"({"sessions": [{"follow_up_owed": 7}]})",
       "invalid type: integer `7`, expected struct FollowUpOwed"},
      {R"({"sessions": [{"follow_up_owed": {"text": "go", "key": "k"}}]})",
       "missing field `conversation`"},
      {R"({"sessions": [{"follow_up_owed": {"text": "go", "key": "k", "conversation": "c", "since": -1}}]})",
       "invalid value"},
      {R"({"sessions": [{"follow_up_owed": ["go", "go", "k", "c", 2]}]})", nullptr, 1},
      {R"({"sessions": [{"start_unanswered": null}]})", "invalid type: null, expected a boolean"},
      {R"({"sessions": [{"replaced_run": null}]})", nullptr, 1},
      {R"({"sessions": [{"replaced_run": "c1"}]})",
       "invalid type: string \"c1\", expected struct ReplacedRun"},
      {R"({"sessions": [{"replaced_run": {"status": "done"}}]})", "missing field `conversation`"},
      {R"({"sessions": [{"replaced_run": {"conversation": "c1", "status": "done", "last_turn": -1}}]})",
       "invalid value"},
      {R"({"sessions": [{"replaced_run": ["c1", "done", "Veldra", "", null, null, 3, 3, "d"]}]})",
       nullptr, 1},
      {"[7]", "invalid type: integer `7`, expected a sequence"},
      {"7", "invalid type: integer `7`, expected struct WorkFile"},
      {R"({"sessions": [{"pending_writes": null}]})", "invalid type: null, expected a sequence"},
      {R"({"sessions": [{"pending_writes": [7]}]})",
       "invalid type: integer `7`, expected struct PendingWrite"},
      {R"({"sessions": [{"pending_writes": [{"method": "post"}]}]})", "unknown variant `post`"},
      {R"({"sessions": [{"pending_writes": [{"method": 1}]}]})", "invalid type: integer `1`"},
      {R"({"sessions": [{"pending_writes": [{"attempts": 4294967296}]}]})", "invalid value"},
      {R"({"sessions": [{"pending_writes": [{"next_at": -1}]}]})", "invalid value"},
      {R"({"sessions": [{"pending_writes": [{"next_at": 1.5}]}]})", "invalid type"},
      {R"({"sessions": [{"pending_writes": [{"next_at": 18446744073709551615}]}]})", nullptr, 1},
      {R"({"sessions": [{"pending_writes": [["", "GET", "", null, "", 0, 0, null, null, null, 1, 1]]}]})",
       "invalid length 12, expected fewer elements in array"},
      {R"({"sessions": [{"pending_writes": [{"web_page_since": -1}]}]})", "invalid value"},
      {R"({"sessions": [{"pending_writes": [{"fallback": {"method": "POST", "path": "/", "label": ""}}]}]})",
       "missing field `body`"},
      {R"({"sessions": [{"pending_writes": [{"fallback": ["POST", "/", {}]}]}]})",
       "invalid length 3, expected struct Fallback with 4 elements"},
      {R"({"sessions": [{"pending_writes": [{"fallback": ["POST", "/", {}, "", 1]}]}]})",
       "invalid length 5"},
      {R"({"sessions": [{"pending_writes": [{"fallback": {"method": "GET", "path": "", "body": 1, "label": "", "body": 2}}]}]})",
       "duplicate field `body`"},
      {R"({"sessions": [{"turns_owed": null}]})", "invalid type: null, expected a sequence"},
      {R"({"sessions": [{"turns_owed": [{"window": "w"}]}]})", "missing field `conversation`"},
      {R"({"sessions": [{"turns_owed": [{"conversation": "c", "record": -1}]}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"sessions": [{"turns_owed": [["c"], {"conversation": "d", "record": null}]}]})", nullptr,
       1},
      {R"({"sessions": [{"turns_owed": [{"conversation": "c", "folder": 7}]}]})",
       "invalid type: integer `7`, expected a string"},
      {R"({"sessions": [{"turns_owed": [{"conversation": "c", "folder": null}]}]})",
       "invalid type: null, expected a string"},
      {R"({"sessions": [{"turns_owed": [{"conversation": "c", "folder": "/a", "folder": "/a"}]}]})",
       "duplicate field `folder`"},
      {R"({"sessions": [{"turns_owed": [["c", "w", null, "/a"], {"Folder": 1, "conversation": "d"}]}]})",
       nullptr, 1},
      {R"({"sessions": [{"turns_owed": [["c", "w", null, "/a", 1]]}]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"sessions": [{"finished_turn": null, "finished_digest": ""}]})", nullptr, 1},
      {R"({"sessions": [{"finished_turn": 18446744073709551615}]})", nullptr, 1},
      {R"({"sessions": [{"finished_turn": -1}]})", "invalid value: integer `-1`, expected u64"},
      {R"({"sessions": [{"finished_turn": 2.5}]})", "invalid type: floating point `2.5`"},
      {R"({"sessions": [{"finished_turn": "7"}]})", "invalid type: string \"7\", expected u64"},
      {R"({"sessions": [{"finished_turn": 1, "finished_turn": 1}]})",
       "duplicate field `finished_turn`"},
      {R"({"sessions": [{"finished_digest": null}]})", "invalid type: null, expected a string"},
      {R"({"sessions": [{"finished_digest": 7}]})", "invalid type: integer `7`, expected a string"},
      {R"({"sessions": [{"finished_digest": "a", "finished_digest": "a"}]})",
       "duplicate field `finished_digest`"},
      {R"({"sessions": [{"finished_Digest": 7, "finished_turn_": "x"}]})", nullptr, 1},
      {R"({"sessions": [{"move_owed": null}, {"move_owed": "review"}]})", nullptr, 2},
      {R"({"sessions": [{"move_owed": 7}]})", "invalid type: integer `7`, expected a string"},
      {R"({"sessions": [{"move_owed": "done", "move_owed": "done"}]})",
       "duplicate field `move_owed`"},
  };
  // An ASSERT that fails leaves the whole test, so later rows are not tried; the trace shows the
  // text of the row it stopped at.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto sessions = work_file_from_text(c.text);
    if (!c.error) {
      ASSERT_TRUE(sessions) << sessions.error();
      EXPECT_EQ(sessions->size(), c.sessions);
    } else {
      // Must come before the message is used: error() may be called only on a result that holds an
      // error.
      ASSERT_FALSE(sessions);
      // Only the start is compared, which lets a row leave out the rest of a long message, such as
      // the details that follow "parse error".
      EXPECT_TRUE(sessions.error().starts_with(c.error)) << sessions.error();
    }
  }
}

TEST(Session, AnArrayOfOneNumberIsThatTicketAndFortyThreeValuesAreTooMany) {
  // The ticket is the first field, so a single value fills it and the other 41 take their
  // defaults.
  auto session = session_from_json(json::parse("[42]"));
  ASSERT_TRUE(session) << session.error();
  Session expected;
  expected.task_id = 42;
  EXPECT_EQ(*session, expected);
  // The round brackets make 43 copies of "x"; braces would make a list of the two values 43 and
  // "x". A string is no ticket number either, yet the error is about the length, so the length is
  // checked before the values.
  auto too_many = session_from_json(json(std::vector<json>(43, json("x"))));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "invalid length 43, expected fewer elements in array");
}

// What work_save hands over: the page's finished turn and digest, by the rules of every field.
TEST(Session, TheFinishedTurnAndItsDigestAreReadFromTheSaveArgumentAndWrittenLast) {
  // The digest stands before the turn here and "Finished" is no field, so the values must be found
  // by their exact names, not by position. The written form puts them back into the fixed order.
  auto given = session_from_json(json::parse(
      R"({"task_id": 9, "finished_digest": "d1", "finished_turn": 12, "Finished": 1})"));
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->finished_turn, 12u);
  EXPECT_EQ(given->finished_digest, "d1");
  EXPECT_TRUE(session_json(*given).dump().ends_with(
      R"("turns_owed":[],"finished_turn":12,"finished_digest":"d1","move_owed":null,"cancel_owed":null,"follow_up_owed":null,"start_unanswered":false,"replaced_run":null})"));

  // A missing turn stays apart from turn 0 because it is optional. The digest is a plain string,
  // so a missing one and an empty one can't be told apart.
  auto absent = session_from_json(json::parse(R"({"task_id": 9})"));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(absent->finished_turn, std::nullopt);
  EXPECT_EQ(absent->finished_digest, "");
  // A number in quotes is not converted, in a save argument just as in the file.
  auto refused = session_from_json(json::parse(R"({"finished_turn": "12"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid type: string \"12\", expected u64");
}

TEST(Session, UnknownKeysAreGoneAndNullAndMissingOptionalsAreAlikeWhenWrittenBack) {
  // TASK_ID carries another number on purpose: if names were matched without regard to case, the
  // ticket could come out as 3 instead of 9.
  auto given = session_from_json(
      json::parse(R"({"task_id": 9, "TASK_ID": 3, "ended_at": null, "note": {"a": 1},
                      "requester": {"id": 5, "nickname": "b"}})"));
  ASSERT_TRUE(given) << given.error();
  auto written = session_json(*given);
  EXPECT_EQ(written["task_id"], 9);
  EXPECT_FALSE(written.contains("note"));
  EXPECT_FALSE(written.contains("TASK_ID"));
  EXPECT_TRUE(written["ended_at"].is_null());
  // Unknown names are dropped inside nested objects too, and the fields the requester didn't give
  // are filled in as empty strings.
  EXPECT_EQ(written["requester"].dump(), R"({"id":5,"name":"","email":""})");
}

TEST(PendingWrite, AnEmptyObjectIsAPostWithEveryDefaultWrittenWithoutRecordOrFallback) {
  // The second write is an array of three values, which fill id, method and path in that order and
  // leave the rest at their defaults.
  auto session =
      session_from_json(json::parse(R"({"pending_writes": [{}, ["a", "PATCH", "/p"]]})"));
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->pending_writes[0], PendingWrite{});
  // Unlike a session, which writes its empty optionals as null, a pending write leaves out record,
  // fallback and web_page_since when they have no value. last_error is the exception and is
  // written as null.
  EXPECT_EQ(session_json(*session)["pending_writes"].dump(),
            R"([{"id":"","method":"POST","path":"","body":null,"label":"","attempts":0,)"
            R"("next_at":0,"last_error":null},{"id":"a","method":"PATCH","path":"/p","body":null,)"
            R"("label":"","attempts":0,"next_at":0,"last_error":null}])");
}

// A session's own fields keep a fixed order, but the names in a body are sorted: "B" (0x42) comes
// before "a" (0x61), and the nested object is sorted in the same way. The text of a body therefore
// doesn't depend on the order in which its names were given.
TEST(PendingWrite, ABodyIsWrittenWithItsNamesInByteOrder) {
  auto session = session_from_json(json::parse(
      R"({"pending_writes": [{"body": {"b": 1, "a": {"d": [], "c": 2.5}, "B": -1}}]})"));
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session_json(*session)["pending_writes"][0]["body"].dump(),
            R"({"B":-1,"a":{"c":2.5,"d":[]},"b":1})");
}

// No count here, unlike ReadCase: a value either reads as one request or is refused.
struct RequestCase {
  const char* value;
  const char* error;  // the start of the message; nullptr when it reads
};

// A request is held to more than a pending write in the file, where an empty object reads as a
// POST with defaults. Here the first four fields must be given.
TEST(WriteRequest, NeedsMethodPathBodyAndLabelAndTakesRecordAndFallbackWhenGiven) {
  // An array of four or five values reads because the last two fields are optional, though the
  // message for three names all six. Where several fields are missing, the first in order is
  // named: the row without method also lacks a label, but the error is about method.
  const RequestCase cases[] = {
      {R"({"method": "POST", "path": "/p", "body": {}, "label": "l"})", nullptr},
      {R"({"method": "POST", "path": "/p", "body": null, "label": "l", "x": 1})", nullptr},
      {R"(["PATCH", "/p", {}, "l"])", nullptr},
      {R"(["PATCH", "/p", {}, "l", "conv"])", nullptr},
      {R"(["PATCH", "/p", {}, "l", null, null])", nullptr},
      {R"(["PATCH", "/p", {}])", "invalid length 3, expected struct WriteRequest with 6 elements"},
      {R"(["PATCH", "/p", {}, "l", null, null, 7])", "invalid length 7"},
      {R"({"method": "POST", "path": "/p", "label": "l"})", "missing field `body`"},
      {R"({"path": "/p", "body": {}})", "missing field `method`"},
      {R"({"method": "post", "path": "/p", "body": {}, "label": "l"})", "unknown variant `post`"},
      {R"({"method": "POST", "path": "/p", "body": {}, "label": "l", "fallback": {"method": "POST"}})",
       "missing field `path`"},
      {"7", "invalid type: integer `7`, expected struct WriteRequest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto request = write_request_from_json(json::parse(c.value));
    if (!c.error) {
      EXPECT_TRUE(request) << request.error();
    } else {
      ASSERT_FALSE(request);
      EXPECT_TRUE(request.error().starts_with(c.error)) << request.error();
    }
  }
  // Null counts as a body that was given, while leaving the name out is refused in the table
  // above. The record is kept, and a fallback that isn't there stays without a value.
  auto body_null = write_request_from_json(
      json::parse(R"({"method": "PUT", "path": "/p", "body": null, "label": "l", "record": "c"})"));
  ASSERT_TRUE(body_null);
  EXPECT_TRUE(body_null->body.is_null());
  EXPECT_EQ(body_null->record, "c");
  EXPECT_EQ(body_null->fallback, std::nullopt);
}

}  // namespace
}  // namespace brindle
