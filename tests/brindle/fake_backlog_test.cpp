// The fake backlog service that the end-to-end tests and trying by hand run against, reached
// through the application's own API client.
#include "fakes/fake_backlog.hpp"

#include <gtest/gtest.h>

#include "brindle/api_client.hpp"
#include "fakes/fake_backlog_fixture.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

// Adds shortcuts for reading the service. Tests that look for events note cursor() first, act, and
// then ask for the changes after that cursor, which leaves just the events the action caused. The
// expected ids come from the fake's starting data and hold only if a test's writes do not carry
// over to the next: one test moves ticket 1 to Done, and another expects it among the open ones.
class FakeBacklogTest : public fakes::SignedInFakeBacklog {
 protected:
  ApiResult get(std::string path, std::vector<QueryPair> query = {}) {
    return call(Method::Get, std::move(path), std::move(query));
  }
  ordered_json changes(std::vector<QueryPair> query = {}) {
    auto page = get("/api/changes/", std::move(query));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the caller gets a null JSON value, and cursor()
    // then throws when it asks that for a long.
    EXPECT_TRUE(page) << page.error().message;
    return page ? *page : ordered_json();
  }
  // Without a query the feed answers with its newest position, which serves as the id of the
  // latest event: the next one is expected at cursor + 1.
  long cursor() { return changes()["cursor"].get<long>(); }
};

// Keeps the order of the list, so comparing the result also checks how the service sorted it.
std::vector<long> ids_of(const ordered_json& list, const char* member = "id") {
  std::vector<long> ids;
  for (const auto& item : list) ids.push_back(item[member].get<long>());
  return ids;
}

// Both ends are included: from 3 to 1 gives 3, 2, 1. It is empty when `from` is below `to`.
std::vector<long> count_down(long from, long to) {
  std::vector<long> ids;
  for (long id = from; id >= to; --id) ids.push_back(id);
  return ids;
}

TEST_F(FakeBacklogTest, TheFeedIsReadOnwardAndBackwardInPagesThatItsCursorLinks) {
  long latest = cursor();
  // With at least 61 events, pages of 30 take three requests or more and pages of 7 take nine or
  // more, so both walks really have to follow cursors.
  ASSERT_GT(latest, 60);

  std::vector<long> onward;
  // A made-up page starts the loop: its cursor of 0 makes the first request ask for what comes
  // after 0, which begins with event 1.
  ordered_json page = {{"cursor", 0}, {"more", true}};
  while (page["more"].get<bool>()) {
    page = changes({{"after", page["cursor"].dump()}, {"limit", "7"}});
    ASSERT_LE(page["events"].size(), 7u);
    for (long id : ids_of(page["events"])) onward.push_back(id);
  }
  auto all = count_down(latest, 1);
  // `all` runs from newest to oldest, so it is read in reverse to match the onward walk. Equality
  // also rules out events that are skipped or repeated where two pages meet.
  EXPECT_EQ(onward, std::vector<long>(all.rbegin(), all.rend()));
  EXPECT_EQ(page["cursor"], latest);

  std::vector<long> backward;
  // `before` leaves out the id it names, so the walk starts one past the latest event in order to
  // include it.
  page = {{"cursor", latest + 1}, {"more", true}};
  while (page["more"].get<bool>()) {
    page = changes({{"before", page["cursor"].dump()}, {"limit", "30"}});
    for (long id : ids_of(page["events"])) backward.push_back(id);
  }
  EXPECT_EQ(backward, all);
  EXPECT_EQ(page["cursor"], 1);
  // Nothing is older than event 1, so the page is empty and its cursor is 0. ordered_json compares
  // members in their order, so the order of the page's members is checked too.
  EXPECT_EQ(changes({{"before", "1"}, {"limit", "30"}}),
            ordered_json::parse(R"({"cursor":0,"more":false,"events":[]})"));
}

TEST_F(FakeBacklogTest, AnEditChangesTheTicketAndAddsAnEventForEachMemberThatChanged) {
  long before = cursor();
  auto edited = call(Method::Patch, "/api/tickets/5/", {}, json{{"stage", 13}, {"priority", 4}});
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_EQ((*edited)["stage_name"], "In progress");
  EXPECT_EQ((*edited)["stage_category"], "in_progress");
  // Reading the ticket again shows that the edit was stored and that the answer to a PATCH is the
  // whole ticket, with the stage's name and category already following the new stage.
  EXPECT_EQ(get("/api/tickets/5/"), *edited);

  auto page = changes({{"after", std::to_string(before)}});
  ASSERT_EQ(page["events"].size(), 1u);  // the priority was 4 already
  const auto& event = page["events"][0];
  EXPECT_EQ(event["id"], before + 1);
  EXPECT_EQ(event["task"], 5);
  EXPECT_EQ(event["verb"], "stage_changed");
  EXPECT_EQ(event["to_value"], "In progress");
  EXPECT_EQ(event["actor"], 1);
  EXPECT_EQ(page["cursor"], before + 1);
  EXPECT_FALSE(page["more"].get<bool>());
}

TEST_F(FakeBacklogTest, AStageOfAnotherProjectIsRefusedAndChangesNothing) {
  long before = cursor();
  // A valid priority goes along with the bad stage to show that an edit is all or nothing.
  // "priority" sorts before "stage", so a service that stored members as it met them would have
  // changed it before refusing.
  auto refused = call(Method::Patch, "/api/tickets/5/", {}, json{{"priority", 1}, {"stage", 23}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ((*get("/api/tickets/5/"))["priority"], 4);
  EXPECT_EQ(cursor(), before);
}

TEST_F(FakeBacklogTest, AnotherPersonsChangeReachesTheFeedAndTheLists) {
  // Asks the service anew at each call, so the same lambda shows the list before and after the
  // change.
  auto open_ids = [this] {
    return ids_of(*get("/api/tickets/", {{"category", "in_progress"}, {"project", "1"}}));
  };
  EXPECT_EQ(open_ids(), (std::vector<long>{1, 10}));
  long before = cursor();

  // Goes through a test route and not the signed-in client, so the event carries actor 2, where
  // the client's own edit above carries actor 1.
  EXPECT_EQ(post_test("/test/change", {{"ticket", 1}, {"fields", {{"stage", 17}}}}), 200);

  EXPECT_EQ(open_ids(), (std::vector<long>{10}));
  auto events = changes({{"after", std::to_string(before)}})["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["task"], 1);
  EXPECT_EQ(events[0]["to_value"], "Done");
  EXPECT_EQ(events[0]["actor"], 2);
  EXPECT_EQ(post_test("/test/change", {{"ticket", 999}, {"fields", {{"stage", 17}}}}), 404);
}

TEST_F(FakeBacklogTest, TheNextWriteCanBeRefusedOnceAndThenChangesNothing) {
  // Each write is sent twice, first to be refused and then unchanged to be accepted, which shows
  // that the refusal came from the test route and not from the body.
  struct {
    Method method;
    const char* path;
    json body;
    int status;
  } cases[] = {
      {Method::Patch, "/api/tickets/3/", {{"title", "Renamed"}}, 400},
      {Method::Put, "/api/projects/1/board-pref/", {{"hide_done", true}}, 500},
      {Method::Post, "/api/labels/", {{"name", "ux"}}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Read afresh in each round, because the write accepted at the end of the round before may
    // have moved the feed or changed what is read below.
    long before = cursor();
    // All three things that the cases write to are read, whichever one this round writes, so a
    // refused write that touches another of them is caught as well.
    auto ticket = get("/api/tickets/3/");
    auto labels = get("/api/labels/");
    auto pref = get("/api/projects/1/board-pref/");
    ASSERT_EQ(post_test("/test/refuse-next-write", {{"status", c.status}}), 200);

    auto refused = call(c.method, c.path, {}, c.body);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, c.status);
    EXPECT_EQ(refused.error().detail, (json{{"detail", "Refused by the fake backlog."}}));
    EXPECT_EQ(get("/api/tickets/3/"), ticket);
    EXPECT_EQ(get("/api/labels/"), labels);
    EXPECT_EQ(get("/api/projects/1/board-pref/"), pref);
    EXPECT_EQ(cursor(), before);

    // The refusal was used up by the first attempt, so the same request now goes through.
    EXPECT_TRUE(call(c.method, c.path, {}, c.body));
  }
  EXPECT_EQ((*get("/api/tickets/3/"))["title"], "Renamed");
  // One label was added and not two: the refused attempt left nothing behind.
  EXPECT_EQ(ids_of(*get("/api/labels/")), (std::vector<long>{1, 2, 3, 4}));
  EXPECT_EQ(get("/api/projects/1/board-pref/"),
            ordered_json::parse(R"({"hide_done":true,"done_days":null})"));
}

TEST_F(FakeBacklogTest, TheFeedCanBeMadeToAnswer404AsAServiceWithoutOne) {
  EXPECT_TRUE(get("/api/changes/"));
  EXPECT_EQ(post_test("/test/feed-404"), 200);
  const std::vector<QueryPair> queries[] = {{}, {{"after", "3"}}};
  // Two feed requests in a row get 404, with and without `after`, so the setting lasts, unlike the
  // refusal of a single write. The dashboard still answers, so just the feed is gone.
  for (const auto& query : queries) {
    auto page = get("/api/changes/", query);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().status, 404);
  }
  EXPECT_TRUE(get("/api/dashboard/"));
}

// Data pipeline's many done tickets, 101 to 122, after the given ids.
std::vector<long> with_pipeline_done(std::vector<long> ids) {
  // `ids` is a copy, so the caller's list stays as it was. These 22 ids join the eight given in
  // the tests below to make 30 done tickets.
  for (long id = 101; id <= 122; ++id) ids.push_back(id);
  return ids;
}

TEST_F(FakeBacklogTest, TheTicketListFollowsItsFilters) {
  // Filters narrow one another, while the categories in a comma-separated list widen the choice.
  // Searches ignore case and tolerate doubled or trailing spaces. In project 1, tickets 7 and 8
  // are done: hide_done leaves both out, and a done_days of 1 keeps 7 and drops 8.
  struct {
    std::vector<QueryPair> query;
    std::vector<long> ids;
  } cases[] = {
      {{{"category", "done"}}, with_pipeline_done({7, 8, 16, 17, 27, 30, 37, 38})},
      {{{"category", "blocked,on_hold"}, {"project", "1"}}, {4, 6}},
      {{{"project", "2"}, {"category", "backlog"}}, {14}},  // 20 is archived
      {{{"q", "LOGIN"}, {"ordering", "priority"}}, {9, 5}},
      {{{"q", "login"}, {"ordering", "-priority"}}, {5, 9}},
      {{{"q", "pricing  page"}}, {21, 22}},
      {{{"q", "lnt-3 "}, {"category", "todo"}}, {32, 39}},
      {{{"assignee", "me"}, {"category", "done"}}, {17, 30}},
      {{{"assignee", "3"}, {"project", "4"}}, {31, 37}},
      {{{"parent", "1"}}, {2, 3}},
      {{{"project", "1"}, {"category", "done"}, {"done_days", "1"}}, {7}},
      {{{"project", "1"}, {"hide_done", "1"}}, {1, 2, 3, 4, 5, 6, 9, 10}},
      {{{"project", "1"}, {"stage", "17"}}, {7, 8}},
  };
  for (const auto& c : cases) {
    auto listed = get("/api/tickets/", c.query);
    ASSERT_TRUE(listed) << listed.error().message;
    // The ids are compared in order, which is what tells the two rows that differ just in the sign
    // of their ordering apart. The query is printed on failure, since the rows have no names.
    EXPECT_EQ(ids_of(*listed), c.ids) << ordered_json(c.query).dump();
  }
}

TEST_F(FakeBacklogTest, APageOfTicketsCarriesTheCountOfAll) {
  // With paging the answer is an object of count and results; without it the list is a bare array,
  // which is why ids_of is given the answer itself elsewhere.
  auto page = get("/api/tickets/", {{"category", "done"}, {"page", "2"}, {"page_size", "3"}});
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["count"], with_pipeline_done({7, 8, 16, 17, 27, 30, 37, 38}).size());
  // Page 2 of size 3 holds the fourth to sixth of the 30 done tickets: 7, 8 and 16 fill the first
  // page, and 17, 27 and 30 follow.
  EXPECT_EQ(ids_of((*page)["results"]), (std::vector<long>{17, 27, 30}));

  // Page 9 of size 10 would start at the 81st ticket. A page past the end is an error, not an
  // empty list, so a client must stop by the count.
  auto past_the_end = get("/api/tickets/", {{"page", "9"}, {"page_size", "10"}});
  ASSERT_FALSE(past_the_end);
  EXPECT_EQ(past_the_end.error().status, 404);
  auto not_a_number = get("/api/tickets/", {{"project", "one"}});
  ASSERT_FALSE(not_a_number);
  EXPECT_EQ(not_a_number.error().detail, (json{{"project", {"A valid integer is required."}}}));
}

TEST_F(FakeBacklogTest, ACreatedTicketHasAKeyAStartingStageAndACreatedEvent) {
  long before = cursor();
  // The title is sent with spaces around it and is expected back trimmed, in the ticket and in its
  // event. No stage is sent, and the ticket starts in one of the backlog category.
  auto made = call(Method::Post, "/api/tickets/", {},
                   json{{"title", " Fix the login "},
                        {"program", 1},
                        {"project", 1},
                        {"priority", 2},
                        {"labels", {1}},
                        {"parent", 5},
                        {"assignee", 2}});
  ASSERT_TRUE(made) << made.error().message;
  std::string id = std::to_string((*made)["id"].get<long>());
  EXPECT_EQ((*made)["key"], "HBR-" + id);
  EXPECT_EQ((*made)["title"], "Fix the login");
  EXPECT_EQ((*made)["stage_category"], "backlog");
  EXPECT_EQ((*made)["labels"], json({1}));
  EXPECT_EQ((*made)["assignee_detail"]["id"], 2);
  EXPECT_EQ(get("/api/tickets/" + id + "/"), *made);

  auto events = changes({{"after", std::to_string(before)}})["events"];
  // Labels, parent and assignee were all set, yet there is a single event: creation does not add
  // one for each member, as an edit does.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["verb"], "created");
  EXPECT_EQ(events[0]["task"], (*made)["id"]);
  EXPECT_EQ(events[0]["to_value"], "Fix the login");

  // The program may be left out, and a stage that belongs to the project is kept in place of the
  // starting one.
  auto in_stage = call(Method::Post, "/api/tickets/", {},
                       json{{"title", "Later"}, {"project", 1}, {"stage", 13}});
  ASSERT_TRUE(in_stage) << in_stage.error().message;
  EXPECT_EQ((*in_stage)["stage"], 13);
}

TEST_F(FakeBacklogTest, ANewTicketIsRefusedFieldByFieldAndNothingIsMade) {
  // Each body breaks one rule, and the detail is compared whole, so a complaint about a second
  // field would fail the case. Stage 23 belongs to another project and gets the same message as a
  // project that does not exist.
  struct {
    json body;
    json detail;
  } cases[] = {
      {{{"title", "  "}, {"project", 1}}, {{"title", {"This field may not be blank."}}}},
      {{{"title", "T"}, {"project", 99}}, {{"project", {"Invalid pk - object does not exist."}}}},
      {{{"title", "T"}, {"project", 1}, {"program", 2}},
       {{"program", {"The project is not in this program."}}}},
      {{{"title", "T"}, {"project", 1}, {"stage", 23}},
       {{"stage", {"Invalid pk - object does not exist."}}}},
      {{{"title", "T"}, {"project", 1}, {"priority", 7}},
       {{"priority", {"Ensure this value is between 1 and 4."}}}},
  };
  // The count covers all tickets whatever the page size, so a page of one is enough to read it.
  auto ticket_count = [this] { return (*get("/api/tickets/", {{"page_size", "1"}}))["count"]; };
  long before = cursor();
  auto count_before = ticket_count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto refused = call(Method::Post, "/api/tickets/", {}, c.body);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 400);
    EXPECT_EQ(refused.error().detail, c.detail);
  }
  // Checked once after all the cases: a ticket made by any of them would raise the count, and a
  // stray event would move the cursor.
  EXPECT_EQ(cursor(), before);
  EXPECT_EQ(ticket_count(), count_before);
}

TEST_F(FakeBacklogTest, ProgramsAndProjectsAreMadeAndChanged) {
  auto program = call(Method::Post, "/api/programs/", {}, json{{"name", "Customer Experience"}});
  ASSERT_TRUE(program) << program.error().message;
  EXPECT_EQ((*program)["id"], 3);
  EXPECT_EQ((*program)["key"], "CE");
  auto taken = call(Method::Post, "/api/programs/", {}, json{{"name", "Other"}, {"key", "HBR"}});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().detail, (json{{"key", {"A program with this key already exists."}}}));

  // The path names program 3, made just above, so this depends on the id checked there. The
  // project comes with four stages of its own, which lets the ticket below be made without naming
  // one.
  auto project = call(Method::Post, "/api/programs/3/projects/create/", {},
                      json{{"project_name", "Onboarding"}, {"board_name", "Main"}});
  ASSERT_TRUE(project) << project.error().message;
  EXPECT_EQ((*project)["project_id"], 5);
  auto stages = get("/api/projects/5/stages/");
  ASSERT_TRUE(stages);
  std::vector<std::string> names;
  for (const auto& stage : (*stages)["stages"]) names.push_back(stage["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Backlog", "In Progress", "Review", "Done"}));
  EXPECT_TRUE(call(Method::Post, "/api/tickets/", {}, json{{"title", "First"}, {"project", 5}}));

  EXPECT_TRUE(call(Method::Patch, "/api/programs/3/", {}, json{{"archived", true}}));
  EXPECT_TRUE(call(Method::Patch, "/api/projects/5/", {}, json{{"name", "Signup"}}));
  auto programs = *get("/api/programs/");
  // Index 2 is the third program in the list, the one with id 3. The project's new name has to
  // show in the list nested there too, not just under the project's own address.
  EXPECT_EQ(programs[2]["archived"], true);
  EXPECT_EQ(programs[2]["projects"][0]["name"], "Signup");
  EXPECT_EQ(call(Method::Patch, "/api/programs/9/", {}, json{{"name", "X"}}).error().status, 404);
}

TEST_F(FakeBacklogTest, AProgramKeyComesFromTheNamesInitialsOrItsFirstLetters) {
  // The cases run in order against the same service and depend on it: the second "Growth" gets
  // GRO2 because the first has taken GRO. Two words give their initials, one word its first three
  // letters, and "42", which has no letter to start a key with, gives P.
  struct {
    std::string name;
    std::string key;
  } cases[] = {{"Customer Experience", "CE"}, {"Growth", "GRO"}, {"Growth", "GRO2"}, {"42", "P"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = call(Method::Post, "/api/programs/", {}, json{{"name", c.name}});
    ASSERT_TRUE(program) << program.error().message;
    EXPECT_EQ((*program)["key"], c.key);
  }
}

TEST_F(FakeBacklogTest, SavedBoardsAreMadeChangedAndDeletedUnderUniqueNames) {
  auto made = call(Method::Post, "/api/saved-boards/", {},
                   json{{"name", "Mine"}, {"scope", {{"programs", {2}}, {"projects", {3, 1}}}}});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ((*made)["id"], 3);
  // The projects were sent as 3, 1 and come back as 1, 3, so a client cannot count on its own
  // order being kept.
  EXPECT_EQ((*made)["scope"], (json{{"programs", {2}}, {"projects", {1, 3}}}));

  // The name clashes with a board in the starting data although it is written in another case, so
  // names are compared without regard to case.
  auto same = call(Method::Post, "/api/saved-boards/", {}, json{{"name", "payments TRIAGE"}});
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().detail, (json{{"name", {"You already have a board with this name."}}}));

  auto edited =
      call(Method::Patch, "/api/saved-boards/3/", {},
           json{{"name", "Ours"}, {"scope", {{"programs", json::array()}, {"projects", {4}}}}});
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_EQ((*edited)["scope"]["projects"], json({4}));

  EXPECT_TRUE(call(Method::Delete, "/api/saved-boards/3/"));
  EXPECT_EQ(ids_of(*get("/api/saved-boards/")), (std::vector<long>{1, 2}));
  // A second delete gets 404, so deleting again is reported as an error and not passed over.
  EXPECT_EQ(call(Method::Delete, "/api/saved-boards/3/").error().status, 404);
}

TEST_F(FakeBacklogTest, DataPipelineShowsEveryStateOfABoard) {
  // Kept as a copy for the whole test, because in_progress below points into it.
  auto answer = *get("/api/projects/4/stages/");
  EXPECT_EQ(answer["workflows"].size(), 2u);
  auto in_stage = [this](long stage) {
    return ids_of(*get("/api/tickets/", {{"stage", std::to_string(stage)}})).size();
  };
  const ordered_json* in_progress = nullptr;
  for (const auto& stage : answer["stages"]) {
    if (stage["id"] == 43) in_progress = &stage;
  }
  // ASSERT and not EXPECT, since the next line dereferences the pointer and must not run when
  // stage 43 is missing.
  ASSERT_NE(in_progress, nullptr);
  // Stage 43 must hold more tickets than its own limit allows, so the limit is read from the
  // answer and not written here as a number.
  EXPECT_GT(in_stage(43), (*in_progress)["wip_limit"].get<std::size_t>());
  EXPECT_GT(in_stage(47), 20u);
  EXPECT_EQ(in_stage(92), 1u);
}

TEST_F(FakeBacklogTest, ASavedBoardIsLaidOutInItsOwnColumns) {
  auto cards = *get("/api/saved-boards/2/tickets/");
  std::vector<std::string> names;
  for (const auto& column : cards["columns"]) names.push_back(column["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Doing", "Stuck", "Unmapped"}));
  // Tickets are looked up by the column's position, so the order of names checked above has to
  // hold for these ids to mean the right column.
  EXPECT_EQ(ids_of(cards["columns"][0]["tickets"]), (std::vector<long>{11, 13}));
  EXPECT_EQ(ids_of(cards["columns"][1]["tickets"]), (std::vector<long>{15, 18}));
  EXPECT_EQ(cards["done_days"], 7);
  EXPECT_FALSE(get("/api/saved-boards/99/tickets/"));
}

}  // namespace
}  // namespace brindle
