// The fake backlog's work requests, run messages, turns and work feed, reached
// through the application's own calls.
#include <gtest/gtest.h>

#include "fakes/fake_backlog_fixture.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

// Someone other than the signed-in person, whose id is 1.
constexpr long kColleague = 2;

class FakeWorkInboxTest : public fakes::SignedInFakeBacklog {
 protected:
  // Unwraps an answer that should be good. A refusal is reported with its message and gives a null
  // value.
  ordered_json ok(ApiResult result) {
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? *result : ordered_json();
  }
  // Success is reported as 200 whatever the exact code was, because the result then holds just the
  // body. Tests can tell refusals apart by this number, but not a 200 from a 201.
  long status_of(const ApiResult& result) { return result ? 200 : result.error().status; }

  // The change feed's events after its current end, once `make` ran.
  ordered_json events_of(const std::function<void()>& make) {
    // The cursor has to be read before `make` runs, so that seeded events and those from earlier
    // steps of the test are left out.
    long cursor = ok(call(Method::Get, "/api/changes/"))["cursor"];
    make();
    return ok(call(Method::Get, "/api/changes/", {{"after", std::to_string(cursor)}}))["events"];
  }
  ordered_json ask(json body = {{"desk", "Studio"}, {"agent", "veldra"}}) {
    return ok(call(Method::Post, "/api/tickets/3/work/requests/", {}, std::move(body)));
  }
  // Hands back the raw result, since tests also check moves that are refused. The request must be
  // one made on ticket 3, as `ask` does.
  ApiResult tell(const ordered_json& request, std::string state) {
    return call(Method::Post, "/api/tickets/3/work/requests/" + request["id"].dump() + "/state/",
                {}, json{{"state", std::move(state)}});
  }
  // Starts a run on ticket 3 and returns its id, which run_path turns into the addresses of its
  // messages and turns.
  long start_run() {
    return ok(call(Method::Post, "/api/tickets/3/work/", {},
                   json{{"desk", "Studio"}, {"agent", "veldra"}, {"conversation", "c1"}}))["id"];
  }
  std::string run_path(long work, const std::string& rest) {
    return "/api/work/" + std::to_string(work) + "/" + rest;
  }
};

TEST_F(FakeWorkInboxTest, ARequestIsAnnouncedInTheChangeFeedUnderItsOwnIdAndMovesOnOnce) {
  ordered_json request;
  auto events = events_of([&] { request = ask(); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["verb"], "work_requested");
  EXPECT_EQ(events[0]["id"], request["id"]);
  EXPECT_EQ(events[0]["data"]["desk"], "Studio");
  // The asker works on their own desk here, so requester and actor are the same person and the
  // request is not marked as shared.
  EXPECT_EQ(events[0]["data"]["requested_by"], events[0]["actor"]);
  EXPECT_EQ(events[0]["data"]["shared"], false);
  EXPECT_EQ(request["state"], "asked");

  // Telling the state a request already has is accepted, so a repeated call does no harm. Once the
  // request is started, cancelling it is a conflict, and the read below shows that it is still
  // started.
  EXPECT_EQ(status_of(tell(request, "seen")), 200);
  EXPECT_EQ(status_of(tell(request, "seen")), 200);
  EXPECT_EQ(status_of(tell(request, "started")), 200);
  EXPECT_EQ(status_of(tell(request, "cancelled")), 409);
  auto read = ok(call(Method::Get, "/api/tickets/3/work/requests/" + request["id"].dump() + "/"));
  EXPECT_EQ(read["state"], "started");
  // The request belongs to ticket 3, so its id is not found under ticket 4.
  EXPECT_EQ(
      status_of(call(Method::Get, "/api/tickets/4/work/requests/" + request["id"].dump() + "/")),
      404);
}

TEST_F(FakeWorkInboxTest, AnAskWithAKeyAlreadyUsedAnswersTheRequestItMade) {
  auto first = ask({{"desk", "Studio"}, {"key", "phone-3-a-b"}});
  // The same key is sent again, as a client would when it repeats an ask. The answer has to be the
  // first request, not a second one.
  auto again = ask({{"desk", "Studio"}, {"key", "phone-3-a-b"}});
  EXPECT_EQ(again["id"], first["id"]);
}

TEST_F(FakeWorkInboxTest, AColleaguesRequestAndMessageComeThroughTheSignedInPersonsSharedDesk) {
  // From here on the calls count as the colleague's, while the desk still belongs to person 1.
  // This has to come before `ask`, or the request would not be shared.
  ASSERT_EQ(post_test("/test/work-as", {{"person", kColleague}}), 200);
  auto events = events_of([&] { ask(); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["actor"], kColleague);
  EXPECT_EQ(events[0]["data"]["shared"], true);
  EXPECT_EQ(events[0]["data"]["desk_owner"], 1);
  EXPECT_EQ(events[0]["data"]["requester"]["id"], kColleague);

  // Started outside events_of, so that events from starting the run are not counted with the
  // message's.
  long work = start_run();
  auto sent = events_of([&] {
    ok(call(Method::Post, run_path(work, "messages/"), {}, json{{"text", "Also the footer"}}));
  });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["verb"], "work_message");
  EXPECT_EQ(sent[0]["data"]["work"], work);
  EXPECT_EQ(sent[0]["data"]["requested_by"], kColleague);
  // An id that belongs to nobody in the organisation is refused.
  EXPECT_EQ(post_test("/test/work-as", {{"person", 99}}), 400);
}

TEST_F(FakeWorkInboxTest, AMessageIsQueuedForTheRunsDeskAndAnsweredOnce) {
  long work = start_run();
  auto message = ok(call(Method::Post, run_path(work, "messages/"), {},
                         json{{"text", "Also the footer"}, {"key", "msg-1"}}));
  EXPECT_EQ(message["state"], "queued");
  // The message body names no desk: it comes from the run, which was started on Studio.
  EXPECT_EQ(message["desk"], "Studio");
  std::string answer_path = run_path(work, "messages/" + message["id"].dump() + "/");
  // As with request states, repeating the same answer is accepted, while a different one is a
  // conflict. The list below still shows the message as delivered.
  EXPECT_EQ(status_of(call(Method::Patch, answer_path, {}, json{{"state", "delivered"}})), 200);
  EXPECT_EQ(status_of(call(Method::Patch, answer_path, {}, json{{"state", "delivered"}})), 200);
  EXPECT_EQ(status_of(call(Method::Patch, answer_path, {},
                           json{{"state", "refused"}, {"reason", "late"}})),
            409);
  auto listed = ok(call(Method::Get, run_path(work, "messages/")));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["state"], "delivered");
  // No run has this id, so the answer is a 404 and not an empty list.
  EXPECT_EQ(status_of(call(Method::Get, run_path(work + 1, "messages/"))), 404);
}

TEST_F(FakeWorkInboxTest, ATurnIsKeptUntilItsFinalCopyAndReadBackAfterAnIndex) {
  long work = start_run();
  // Writes the turn at an index chosen by the caller, so a second call with the same index
  // addresses the same turn.
  auto put = [&](long index, json body) {
    return call(Method::Put, run_path(work, "turns/" + std::to_string(index) + "/"), {},
                std::move(body));
  };
  json brief = {{"role", "user"}, {"text", "Work ACME-3"}, {"final", true}, {"source", "brief"}};
  EXPECT_EQ(status_of(put(0, brief)), 200);
  // A final turn is closed even to an identical copy, unlike states, where a repeat is accepted.
  EXPECT_EQ(status_of(put(0, brief)), 409);
  EXPECT_EQ(status_of(put(1, {{"role", "agent"}, {"text", "Look"}, {"final", false}})), 200);
  // Turn 1 is not final yet, so the new text replaces the old one and no further turn is added.
  EXPECT_EQ(status_of(put(1, {{"role", "agent"}, {"text", "Looking"}, {"final", false}})), 200);
  // `since` leaves out the index it names: 0 skips the brief at index 0 and gives turn 1 alone, in
  // its latest copy.
  auto later = ok(call(Method::Get, run_path(work, "turns/"), {{"since", "0"}}));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0]["text"], "Looking");
  // Without `since` the list starts at index 0. The brief was sent without an author, and the
  // service names the signed-in person.
  EXPECT_EQ(ok(call(Method::Get, run_path(work, "turns/")))[0]["author"]["name"], "Robin Ash");
}

TEST_F(FakeWorkInboxTest, TheWorkFeedReadsOnFromItsCursorNewestFirst) {
  auto request = ask();
  auto first = ok(call(Method::Get, "/api/work/feed/"));
  ASSERT_EQ(first["events"].size(), 1u);
  EXPECT_EQ(first["events"][0]["text"], "asked Studio to work on it");
  ASSERT_EQ(status_of(tell(request, "seen")), 200);
  ASSERT_EQ(status_of(tell(request, "failed")), 200);
  // Reading on from the first cursor skips the ask and gives the two moves, "seen" and "failed".
  // The newest comes first, so "failed" is at index 0.
  auto next = ok(call(Method::Get, "/api/work/feed/", {{"after", first["cursor"].dump()}}));
  ASSERT_EQ(next["events"].size(), 2u);
  EXPECT_EQ(next["events"][0]["state"], "failed");
  EXPECT_EQ(next["events"][0]["agent"], "veldra");
  auto people = ok(call(Method::Get, "/api/work/feed/", {{"actor", "1"}}));
  // The feed holds three events by now, but just one of them counts as done by person 1.
  EXPECT_EQ(people["events"].size(), 1u);
}

}  // namespace
}  // namespace brindle
