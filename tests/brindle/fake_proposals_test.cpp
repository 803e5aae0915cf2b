// The fake backlog's suggestions and AI jobs, reached through the application's own calls.
#include <set>

#include <gtest/gtest.h>

#include "brindle/api_client.hpp"
#include "brindle/web_app_calls.hpp"
#include "fakes/fake_backlog_fixture.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

// Accepts, drops and reverts the suggestions the fake starts with, and runs AI jobs that make new
// ones. Suggestions and tickets go through the fixture's call and the AI routes through ai. A test
// usually picks a suggestion with proposal_of, acts on it with act, and then reads the ticket or
// the open list again to see the effect. The json a test holds is a copy from before the act, so
// it still shows the old state and serves for comparison.
class FakeProposalsTest : public fakes::SignedInFakeBacklog {
 protected:
  ApiResult ai(Method method, std::string path, std::optional<json> body = std::nullopt) {
    return signed_in([&](const ApiAccess& api, const Settings& chosen) {
      return ai_call(api, chosen, method, std::move(path), std::move(body));
    });
  }
  ordered_json open_proposals(std::vector<QueryPair> query = {}) {
    // The status is added to whatever filters the caller gave, so a suggestion that was accepted
    // or dropped is not in the list.
    query.emplace_back("status", "proposed");
    auto list = call(Method::Get, "/api/proposals/", std::move(query));
    EXPECT_TRUE(list) << list.error().message;
    return list ? *list : ordered_json::array();
  }
  // Gives the first open suggestion of the kind. If there is none, it records a failure and
  // returns null without ending the test.
  ordered_json proposal_of(const std::string& kind) {
    for (const auto& proposal : open_proposals()) {
      if (proposal["kind"] == kind) return proposal;
    }
    ADD_FAILURE() << "no open " << kind;
    return {};
  }
  // The id is a number, so dump writes its plain digits into the path. Without a body an empty
  // object is sent, which accepts the suggestion as it stands.
  ApiResult act(const ordered_json& proposal, const std::string& verb, json body = json::object()) {
    return call(Method::Post, "/api/proposals/" + proposal["id"].dump() + "/" + verb + "/", {},
                std::move(body));
  }
  // Reads the ticket anew on each call, so the same suggestion can be used to look at it before
  // and after a revert.
  ordered_json ticket(const ordered_json& proposal) {
    auto found = call(Method::Get, "/api/tickets/" + proposal["task"].dump() + "/");
    EXPECT_TRUE(found);
    return found ? *found : ordered_json();
  }
};

TEST_F(FakeProposalsTest, OffersOneOpenProposalOfEveryKindTheViewShowsAndCountsThem) {
  std::set<std::string> kinds;
  for (const auto& proposal : open_proposals()) kinds.insert(proposal["kind"]);
  EXPECT_EQ(kinds, (std::set<std::string>{"add_criteria", "update_ticket", "split_ticket",
                                          "create_ticket", "link_duplicate"}));
  auto count = call(Method::Get, "/api/proposals/count/", {{"status", "proposed"}});
  ASSERT_TRUE(count);
  // The set above ignores repeats, so it alone would not show a kind offered twice. Five kinds and
  // a count of five together mean one of each.
  EXPECT_EQ((*count)["count"], 5);
  auto on_ticket = open_proposals({{"task", "9"}});
  ASSERT_EQ(on_ticket.size(), 1u);
  EXPECT_EQ(on_ticket[0]["kind"], "update_ticket");
}

TEST_F(FakeProposalsTest, AcceptingChangesTheTicketWithEventsAndARevertPutsItBack) {
  auto proposal = proposal_of("add_criteria");
  // The edited criteria take the place of the suggested ones, so the description holds just this
  // one item under its heading. It was empty before, which is what the revert must bring back.
  auto accepted = act(proposal, "accept", {{"edits", {{"criteria", {"Shown at once"}}}}});
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ((*accepted)["status"], "accepted");
  EXPECT_EQ(ticket(proposal)["description"], "## Acceptance criteria\n- Shown at once");
  EXPECT_EQ(open_proposals().size(), 4u);

  auto again = act(proposal, "accept");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 409);

  ASSERT_TRUE(act(proposal, "revert"));
  EXPECT_EQ(ticket(proposal)["description"], "");
}

TEST_F(FakeProposalsTest, AnAcceptAfterTheTicketChangedIsStale) {
  auto proposal = proposal_of("update_ticket");
  // Changes the ticket behind the suggestion's back, after it was read and before it is accepted.
  // Any earlier and the test would not show the clash.
  ASSERT_EQ(
      post_test("/test/change", {{"ticket", proposal["task"]}, {"fields", {{"priority", 4}}}}),
      200);
  auto refused = act(proposal, "accept");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 409);
  // A second accept also answers 409, so the status in the detail is what tells a stale suggestion
  // from one already settled.
  EXPECT_EQ(refused.error().detail.value()["status"], "stale");
}

TEST_F(FakeProposalsTest, RefusesAnEditOfAFieldTheKindDoesNotEditAndANewTicketIsNotUndone) {
  // A split is edited through its children and has no title of its own to change, so the edit is
  // refused as a bad request.
  auto split = proposal_of("split_ticket");
  auto refused = act(split, "accept", {{"edits", {{"title", "Other"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);

  auto created = proposal_of("create_ticket");
  ASSERT_TRUE(act(created, "accept"));
  // Accepting worked, but a suggestion that made a new ticket cannot be reverted, and trying to
  // answers 409.
  auto undone = act(created, "revert");
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().status, 409);
}

class FakeDuplicateAcceptTest : public FakeProposalsTest,
                                public testing::WithParamInterface<bool> {};

TEST_P(FakeDuplicateAcceptTest, ArchivesTheDuplicateAsTickedAndARevertRestoresIt) {
  const bool archive = GetParam();
  auto proposal = proposal_of("link_duplicate");
  // A lambda, so that each use fetches the duplicate again and sees the effect of the accept or
  // the revert just before it.
  auto duplicate = [&] {
    return *call(Method::Get, "/api/tickets/" + proposal["payload"]["duplicate"].dump() + "/");
  };
  ASSERT_TRUE(act(proposal, "accept", {{"edits", {{"archive", archive}}}}));
  EXPECT_EQ(duplicate()["archived"], archive);
  EXPECT_EQ(ticket(proposal)["archived"], false);
  // With archive false the duplicate was never archived, yet the revert must still succeed and
  // leave it as it was.
  ASSERT_TRUE(act(proposal, "revert"));
  EXPECT_EQ(duplicate()["archived"], false);
}

INSTANTIATE_TEST_SUITE_P(TickedOrNot, FakeDuplicateAcceptTest, testing::Bool());

TEST_F(FakeProposalsTest, AcceptingASplitMakesTheEditedChildrenUnderTheTicket) {
  auto split = proposal_of("split_ticket");
  // The outer braces hold objects and not name and value pairs, so they make an array of two
  // children. The second has no estimate.
  ordered_json children = {{{"title", "Invoices"}, {"estimate_minutes", 240}},
                           {{"title", "Payments"}}};
  ASSERT_TRUE(act(split, "accept", {{"edits", {{"children", children}}}}));
  // Filtering by parent gives only the new children, in the order they were sent.
  auto made = call(Method::Get, "/api/tickets/", {{"parent", split["task"].dump()}});
  ASSERT_TRUE(made);
  ASSERT_EQ(made->size(), 2u);
  EXPECT_EQ((*made)[0]["title"], "Invoices");
  EXPECT_EQ((*made)[0]["estimate_minutes"], 240);
  EXPECT_EQ((*made)[1]["title"], "Payments");
  EXPECT_EQ((*made)[1]["task_project_id"], split["task_project_id"]);
}

TEST_F(FakeProposalsTest, AcceptingANewTicketMakesItInTheProjectOfItsTicket) {
  auto proposal = proposal_of("create_ticket");
  ASSERT_TRUE(act(proposal, "accept", {{"edits", {{"title", "Pricing questions"}}}}));
  auto found = call(Method::Get, "/api/tickets/", {{"q", "Pricing questions"}});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  // Only the title was edited, so the description must still be the one suggested.
  EXPECT_EQ((*found)[0]["description"], proposal["payload"]["description"]);
  EXPECT_EQ((*found)[0]["task_project_id"], proposal["task_project_id"]);
}

TEST_F(FakeProposalsTest, ADroppedProposalLeavesTheListAndCannotBeDroppedTwice) {
  auto proposal = proposal_of("link_duplicate");
  ASSERT_TRUE(act(proposal, "drop"));
  EXPECT_EQ(open_proposals().size(), 4u);
  // The suggestion is no longer open after the first drop, so the second is refused as a conflict,
  // as a second accept is.
  auto again = act(proposal, "drop");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 409);
}

TEST_F(FakeProposalsTest, AGroomJobMovesOnOverThreeReadsAndThenMakesItsSuggestions) {
  auto job = ai(Method::Post, "/api/ai/jobs/", json{{"kind", "groom"}, {"target_ids", {5, 6}}});
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ((*job)["status"], "queued");
  std::string path = "/api/ai/jobs/" + (*job)["id"].dump() + "/";
  std::vector<std::string> seen;
  // Reading moves the job on: the first read still says queued, the second running, the third
  // done. The suggestions are counted at the third read, one for each of the two targets.
  for (int read = 0; read < 3; ++read) {
    auto state = ai(Method::Get, path);
    ASSERT_TRUE(state);
    seen.push_back((*state)["status"]);
    if (read == 2) {
      EXPECT_EQ((*state)["usage"]["proposals"], 2);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"queued", "running", "done"}));
  EXPECT_EQ(open_proposals({{"task", "5"}}).size(), 1u);

  auto usage = ai(Method::Get, "/api/ai/usage/");
  ASSERT_TRUE(usage);
  // The one job of this test counts against the day's limit: 5 less 1 leaves 4.
  EXPECT_EQ((*usage)["today"], (ordered_json{{"jobs", 1}, {"limit", 5}, {"remaining", 4}}));
  EXPECT_EQ((*usage)["month"]["proposals"], 2);
}

TEST_F(FakeProposalsTest, ADuplicatesJobOverAProgramMakesAPairInIt) {
  auto job = ai(Method::Post, "/api/ai/jobs/",
                json{{"kind", "duplicates"}, {"target_ids", {"program:1"}}});
  ASSERT_TRUE(job) << job.error().message;
  std::string path = "/api/ai/jobs/" + (*job)["id"].dump() + "/";
  ordered_json state;
  // Three reads finish the job, and only the last state is kept.
  for (int read = 0; read < 3; ++read) state = *ai(Method::Get, path);
  EXPECT_EQ(state["usage"]["proposals"], 1);
  auto pairs = open_proposals();
  // Another link_duplicate is open from the start, so the new pair is told from it by its place at
  // the head of the list.
  ASSERT_EQ(pairs[0]["kind"], "link_duplicate");
  auto programs = call(Method::Get, "/api/programs/");
  ASSERT_TRUE(programs);
  // Collects the ids of the first program's projects, to check that the pair lies inside the
  // program the job was given.
  std::set<long> in_program;
  for (const auto& project : (*programs)[0]["projects"])
    in_program.insert(project["id"].get<long>());
  EXPECT_TRUE(in_program.contains(pairs[0]["task_project_id"].get<long>()));
}

TEST_F(FakeProposalsTest, AnAiCallAnswersTheFailureAskedForOnceAndAnUnknownJobIs404) {
  for (long status : {429L, 503L}) {
    // The failure asked for is used up by a single call. That is why it is set again for each
    // status, and why the call after the loop succeeds.
    ASSERT_EQ(post_test("/test/ai-fail", {{"status", status}}), 200);
    auto failed = ai(Method::Get, "/api/ai/usage/");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, status);
  }
  EXPECT_TRUE(ai(Method::Get, "/api/ai/usage/"));
  auto gone = ai(Method::Get, "/api/ai/jobs/99/");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status, 404);
}

TEST_F(FakeProposalsTest, TheSixthJobOfTheDayIsRefused) {
  // None of these jobs is read, so none has finished: the limit of five counts jobs asked for, not
  // jobs done.
  for (int job = 0; job < 5; ++job) {
    ASSERT_TRUE(ai(Method::Post, "/api/ai/jobs/", json{{"kind", "groom"}, {"target_ids", {5}}}));
  }
  auto refused = ai(Method::Post, "/api/ai/jobs/", json{{"kind", "groom"}, {"target_ids", {5}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 429);
}

}  // namespace
}  // namespace brindle
