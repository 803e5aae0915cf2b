// The fake backlog's comments, activity and workflow stages, which the ticket panel and Finish
// the work read, reached through the application's own API client.
#include <gtest/gtest.h>

#include "brindle/api_client.hpp"
#include "fakes/fake_backlog_fixture.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr long kReviewTicket = 2;  // HBR-2, with two seeded comments

// These helpers are for requests expected to succeed. A refusal fails the test with the service's
// message and gives back a null value; tests that expect a refusal use `call` directly and look at
// the status.
class FakeTicketHistoryTest : public fakes::SignedInFakeBacklog {
 protected:
  ordered_json get(std::string path, std::vector<QueryPair> query = {}) {
    auto reply = call(Method::Get, std::move(path), std::move(query));
    // The message is streamed only when the expectation fails, so error() is not read on a good
    // reply.
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? *reply : ordered_json();
  }
  ordered_json comment(long task, const json& body) {
    auto reply = call(Method::Post, "/api/tasks/" + std::to_string(task) + "/comments/", {}, body);
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? *reply : ordered_json();
  }
  ordered_json activity(long task) {
    return get("/api/tasks/" + std::to_string(task) + "/activity/");
  }
};

// Keeps the list's order, so comparing two results checks order as well as content. The member has
// to be text in each item, as get<std::string>() throws on other types.
std::vector<std::string> texts_of(const ordered_json& list, const char* member) {
  std::vector<std::string> texts;
  for (const auto& item : list) texts.push_back(item[member].get<std::string>());
  return texts;
}

// The latest activity entry of the verb, or null.
ordered_json latest(const ordered_json& entries, std::string_view verb) {
  // Entries run from oldest to newest, so the walk starts at the back; an older entry with the
  // same verb would otherwise be taken for the change just made.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if ((*entry)["verb"] == verb) return *entry;
  }
  // Becomes a JSON null, which callers tell from an entry with is_object() or by comparing it with
  // nullptr.
  return nullptr;
}

TEST_F(FakeTicketHistoryTest, APostedCommentIsListedAfterTheSeededOnes) {
  auto seeded = get("/api/tasks/2/comments/");
  EXPECT_EQ(texts_of(seeded, "author_name"), (std::vector<std::string>{"Sam Okafor", "Robin Ash"}));
  EXPECT_EQ(seeded[1]["author"], 1);

  auto posted = comment(kReviewTicket, {{"body", "Merged and deployed."}});
  EXPECT_EQ(posted["task"], kReviewTicket);
  // The posted body names no author: the service fills in the signed-in person, whose id is 1.
  EXPECT_EQ(posted["author"], 1);
  EXPECT_EQ(posted["author_name"], "Robin Ash");
  EXPECT_EQ(posted["body"], "Merged and deployed.");
  EXPECT_TRUE(posted["created_at"].is_string());

  auto listed = get("/api/tasks/2/comments/");
  ASSERT_EQ(listed.size(), 3u);
  // The whole object is compared, so the list has to give back the same members and values as the
  // answer to the post.
  EXPECT_EQ(listed.back(), posted);
  // The times are strings and compare as text, which agrees with time order as long as they are
  // written in one fixed-width format.
  EXPECT_GT(listed.back()["created_at"], listed.front()["created_at"]);
  // Ticket 5 exists but has no comments, so it answers an empty list, unlike the unknown ticket
  // 999 below, which is a 404.
  EXPECT_EQ(get("/api/tasks/5/comments/"), ordered_json::array());
}

TEST_F(FakeTicketHistoryTest, CommentsAreListedInPagesWhenAPageIsAskedFor) {
  comment(kReviewTicket, {{"body", "Third"}});
  // Asking for a page changes the answer from a bare list to an object with `count` and `results`.
  // Three comments in pages of two put the seeded pair on page 1 and "Third" on page 2.
  auto page = [&](const char* number) {
    return get("/api/tasks/2/comments/", {{"page", number}, {"page_size", "2"}});
  };
  // The count covers the whole list, not the two comments on this page.
  EXPECT_EQ(page("1")["count"], 3);
  EXPECT_EQ(texts_of(page("1")["results"], "author_name"),
            (std::vector<std::string>{"Sam Okafor", "Robin Ash"}));
  EXPECT_EQ(texts_of(page("2")["results"], "body"), std::vector<std::string>{"Third"});
  // Page 3 would start after the fourth comment, past the end, and is refused rather than answered
  // with an empty page.
  EXPECT_FALSE(call(Method::Get, "/api/tasks/2/comments/", {{"page", "3"}, {"page_size", "2"}}));
}

TEST_F(FakeTicketHistoryTest, CommentsOfAnUnknownTicketOrWithABodyNotTextAreRefused) {
  struct {
    Method method;
    const char* path;
    // Left out for the reads, which send no body; that differs from a body whose `body` member is
    // null, refused with 400.
    std::optional<json> body;
    long status;
  } cases[] = {
      {Method::Get, "/api/tasks/999/comments/", std::nullopt, 404},
      {Method::Get, "/api/tasks/999/activity/", std::nullopt, 404},
      {Method::Post, "/api/tasks/999/comments/", json{{"body", "Hello"}}, 404},
      {Method::Post, "/api/tasks/2/comments/", json{{"body", nullptr}}, 400},
      {Method::Post, "/api/tasks/2/comments/", json{{"body", 12}}, 400},
  };
  for (const auto& each : cases) {
    auto reply = call(each.method, each.path, {}, each.body);
    ASSERT_FALSE(reply) << each.path;
    EXPECT_EQ(reply.error().status, each.status) << each.path;
  }
  // The refused posts stored nothing: the two seeded comments are still the whole list.
  EXPECT_EQ(get("/api/tasks/2/comments/").size(), 2u);
}

TEST_F(FakeTicketHistoryTest, ActivityHoldsTheTicketsChangesWithTheirValuesAndItsComments) {
  // One request changes four fields, and each change has to leave an activity entry of its own.
  auto edited = call(Method::Patch, "/api/tickets/2/", {},
                     json{{"stage", 13}, {"assignee", 4}, {"priority", 1}, {"title", "Cache it"}});
  ASSERT_TRUE(edited) << edited.error().message;
  comment(kReviewTicket, {{"body", "Back to work on it."}});

  auto entries = activity(kReviewTicket);
  // The stage and the assignee are sent as ids, 13 and 4, but the activity holds their names; the
  // priority stays a number. The values are JSON so that one table can hold both kinds.
  struct {
    const char* verb;
    ordered_json from, to;
  } changes[] = {
      {"stage_changed", "Review", "In progress"},
      {"assigned", "Robin Ash", "Jo Kim"},  // a person without a display name goes by theirs
      {"priority_changed", 2, 1},
      {"renamed", "Cache the last synced backlog", "Cache it"},
  };
  for (const auto& change : changes) {
    auto entry = latest(entries, change.verb);
    ASSERT_TRUE(entry.is_object()) << change.verb;
    EXPECT_EQ(entry["actor_name"], "Robin Ash") << change.verb;
    EXPECT_EQ(entry["from_value"], change.from) << change.verb;
    EXPECT_EQ(entry["to_value"], change.to) << change.verb;
  }
  EXPECT_EQ(entries.front()["verb"], "created");
  // The creation entry keeps the first title although the ticket has been renamed since.
  EXPECT_EQ(entries.front()["to_value"], "Cache the last synced backlog");

  ordered_json commented = ordered_json::array();
  for (const auto& entry : entries) {
    if (entry["verb"] == "commented") commented.push_back(entry);
  }
  auto comments = get("/api/tasks/2/comments/");
  // Seeded comments and the one just posted both appear in the activity, in the order in which the
  // comment list gives them.
  EXPECT_EQ(texts_of(commented, "to_value"), texts_of(comments, "body"));
  EXPECT_EQ(texts_of(commented, "actor_name"), texts_of(comments, "author_name"));
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // Equal times are accepted, since several changes can come from one request. The ids still
    // have to differ between neighbours.
    EXPECT_LE(entries[i - 1]["created_at"], entries[i]["created_at"]) << i;
    EXPECT_NE(entries[i - 1]["id"], entries[i]["id"]) << i;
  }
  // Ticket 3 has no comment entry, so the comment posted on ticket 2 has not leaked into its
  // activity.
  EXPECT_EQ(latest(activity(3), "commented"), nullptr);
}

TEST_F(FakeTicketHistoryTest, StagesAreThoseOfTheWorkflowAsked) {
  auto first = get("/api/stages/", {{"workflow", "1"}});
  ASSERT_EQ(first.size(), 7u);
  for (const auto& stage : first) EXPECT_EQ(stage["workflow"], 1);
  EXPECT_EQ(first[3]["name"], "Review");
  EXPECT_EQ(first[3]["category"], "review");

  // Without the filter the list is longer, so the seed has stages outside workflow 1 and the seven
  // above were really filtered.
  EXPECT_GT(get("/api/stages/").size(), first.size());
  // A well-formed id that matches no workflow gives an empty list; a value that is not a number is
  // refused with 400.
  EXPECT_EQ(get("/api/stages/", {{"workflow", "999"}}), ordered_json::array());
  auto refused = call(Method::Get, "/api/stages/", {{"workflow", "one"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
}

}  // namespace
}  // namespace brindle
