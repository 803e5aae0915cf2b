/*
 * Checks the gate that decides which API calls the app may send. check_api_call takes a method, a
 * path, the query pairs and an optional body, and looks at the route, then the query names, then
 * the body, refusing at the first thing it does not allow. The tests go through refusal, which
 * turns the result into its message so that tables can compare plain text. One group checks the
 * route table itself, the others the rules for paths, queries and bodies, and the last reaches the
 * validators behind the write routes.
 */
#include "brindle/api_allow_list.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace brindle {
namespace {

using enum Method;

// The refusal message of a call, or "" when it may be sent.
std::string refusal(Method method, std::string_view path, std::vector<QueryPair> query = {},
                    std::optional<std::string> body = std::nullopt) {
  // Kept in an optional so that a call without a body passes a null pointer, which is a different
  // case from an empty object: a write refuses the first with "a write needs a body" and the
  // second, on most routes tried here, with "nothing to write" or not at all.
  std::optional<json> parsed;
  if (body) parsed = json::parse(*body);
  auto checked = check_api_call(method, path, query, parsed ? &*parsed : nullptr);
  if (checked) return "";
  // Each refusal that passes through here is also checked for its form: status 0, because no
  // request was sent, and no detail.
  EXPECT_EQ(checked.error().kind, ApiErrorKind::Refused);
  EXPECT_EQ(checked.error().status, 0);
  EXPECT_FALSE(checked.error().detail);
  return checked.error().message;
}

TEST(ApiAllowList, HoldsTheRoutesAndQueryNames) {
  // The exact count and the ordered list of names make any addition or removal fail here, so
  // widening what the app may send takes a deliberate change in this test.
  EXPECT_EQ(api_routes().size(), 66u);
  const std::vector<std::string_view> names(api_query_names().begin(), api_query_names().end());
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "after",   "before",    "limit",    "category",  "assignee",  "program",
                       "project", "workflow",  "stage",    "priority",  "labels",    "q",
                       "page",    "page_size", "ordering", "parent",    "status",    "mine",
                       "task",    "kind",      "since",    "hide_done", "done_days", "agents",
                       "actor",   "agent"}));
}

// Every route is reachable: a path made from its own pattern finds that very route.
TEST(ApiAllowList, EveryRouteMatchesItsOwnPatternFirst) {
  std::set<std::pair<Method, std::string_view>> seen;
  for (const Route& route : api_routes()) {
    SCOPED_TRACE(std::string(method_name(route.method)) + " " + std::string(route.pattern));
    EXPECT_TRUE(seen.insert({route.method, route.pattern}).second) << "listed twice";
    EXPECT_TRUE(route.pattern.starts_with("/") && route.pattern.ends_with("/"));
    // 42 stands in for an id and 0 for a turn number. 0 would not do for an id, since ids start at
    // 1.
    std::string path = std::regex_replace(std::string(route.pattern), std::regex("\\{id\\}"), "42");
    path = std::regex_replace(path, std::regex("\\{n\\}"), "0");
    auto matched = match_call(api_routes(), route.method, path);
    ASSERT_TRUE(matched);
    // Compares addresses, not contents: an earlier route whose pattern also fits the path would be
    // found first and fail here. It also needs api_routes to give the same storage on each call.
    EXPECT_EQ(*matched, &route);
  }
}

TEST(ApiAllowList, Paths) {
  // An id has at most 12 digits, so these two lie on either side of the limit.
  const std::string digits12(12, '9'), digits13(13, '9');
  struct {
    Method method;
    std::string path;
    bool allowed;
  } cases[] = {
      {Get, "/api/tickets/12/", true},
      {Get, "/api/tickets/12", false},
      {Get, "/api/tickets/012/", false},
      {Get, "/api/tickets/" + digits12 + "/", true},
      {Get, "/api/tickets/" + digits13 + "/", false},
      {Get, "/api/tickets/?page=2", false},
      {Get, "/api//tickets/", false},
      {Get, "/API/tickets/", false},
      {Get, "/api/Tickets/", false},
      {Get, "api/tickets/", false},
      {Delete, "/api/tickets/7/", false},
      {Delete, "/api/saved-boards/3/", true},
      {Delete, "/api/projects/3/repositories/9/", true},
      {Get, "/api/tickets/3/work/requests/4/", true},
      {Get, "/api/tickets/3/work/requests/0/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // An unknown route is reported with the path as given, because there is no pattern to name;
    // refusals of a field name the pattern instead.
    EXPECT_EQ(refusal(c.method, c.path), c.allowed ? ""
                                                   : "this app does not make the call " +
                                                         std::string(method_name(c.method)) + " " +
                                                         c.path);
  }
}

TEST(ApiAllowList, TurnNumbers) {
  // A body the route accepts, so that the path alone decides each case.
  const json turn = {{"role", "agent"}};
  // Unlike an id, a turn number may be 0. It has at most six digits and no leading zero, so 999999
  // passes while 1000000 and 01 do not.
  for (auto [path, allowed] : {std::pair{"/api/work/5/turns/0/", true},
                               {"/api/work/5/turns/999999/", true},
                               {"/api/work/5/turns/1000000/", false},
                               {"/api/work/5/turns/01/", false}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(refusal(Put, path, {}, turn.dump()).empty(), allowed);
  }
}

TEST(ApiAllowList, QueryNamesAreComparedExactlyInTheirOrder) {
  EXPECT_EQ(refusal(Get, "/api/tickets/", {{"page", "2"}, {"q", "a b"}}), "");
  // The list of names is shared by the routes, not kept for each one: mine passes even on a write
  // to a single ticket. Values are not restricted here, as the space in "a b" above shows.
  EXPECT_EQ(refusal(Patch, "/api/tickets/3/", {{"mine", "1"}}, R"({"title":"x"})"), "");
  EXPECT_EQ(refusal(Patch, "/api/tickets/3/", {{"Mine", "1"}}, R"({"title":"x"})"),
            "this app does not send the query parameter Mine");
  // Names are compared whole, so pages is not taken for page. Two of the three are unknown, and
  // the message names the one that comes first in the query.
  EXPECT_EQ(refusal(Get, "/api/tickets/", {{"page", "1"}, {"pages", "1"}, {"x", "1"}}),
            "this app does not send the query parameter pages");
  // The route is checked before the query, the query before the body.
  EXPECT_EQ(refusal(Get, "/api/nope/", {{"x", "1"}}),
            "this app does not make the call GET /api/nope/");
  // This call has no body either, which alone would be refused; the answer about x shows that the
  // query is looked at first.
  EXPECT_EQ(refusal(Post, "/api/labels/", {{"x", "1"}}),
            "this app does not send the query parameter x");
}

TEST(ApiAllowList, BodyRules) {
  // An empty object is refused on the labels route but accepted by revert, accept and drop, where
  // the call itself is the action. With several forbidden fields the message names the first in
  // alphabetical order, alpha here, although zeta was written first. Reads and deletes refuse even
  // an empty object. A label name of three spaces counts as empty.
  struct {
    Method method;
    std::string path;
    std::optional<std::string> body;
    std::string refusal;
  } cases[] = {
      {Post, "/api/labels/", std::nullopt, "a write needs a body"},
      {Post, "/api/labels/", "[]", "a write's body is a JSON object"},
      {Post, "/api/labels/", "{}", "nothing to write"},
      {Post, "/api/proposals/4/revert/", "{}", ""},
      {Post, "/api/proposals/4/revert/", R"({"reason":"x"})",
       "POST /api/proposals/{id}/revert/ may not write the field reason"},
      {Post, "/api/proposals/4/accept/", "{}", ""},
      {Post, "/api/proposals/4/drop/", "{}", ""},
      {Post, "/api/labels/", R"({"zeta":1,"alpha":2})",
       "POST /api/labels/ may not write the field alpha"},
      {Patch, "/api/tickets/9/", R"({"key":"X-1"})",
       "PATCH /api/tickets/{id}/ may not write the field key"},
      {Post, "/api/auth/api-keys/", R"({"name":"k","permissions":[]})",
       "POST /api/auth/api-keys/ may not write the field permissions"},
      {Get, "/api/auth/me/", "{}", "a read carries no body"},
      {Delete, "/api/saved-boards/3/", "{}", "a delete carries no body"},
      {Post, "/api/tasks/3/comments/", R"({"body":null})", ""},  // no validator on comments
      {Post, "/api/labels/", R"({"name":"   "})", "a label is named, in 1 to 100 characters"},
  };
  for (const auto& c : cases) {
    // Several cases share a path, so the body is added to the trace to tell them apart.
    SCOPED_TRACE(c.path + " " + c.body.value_or("(no body)"));
    EXPECT_EQ(refusal(c.method, c.path, {}, c.body), c.refusal);
  }
}

// Each write route reaches its own validator: a body that only that validator refuses.
TEST(ApiAllowList, WriteRoutesReachTheirValidators) {
  // The bodies use fields that their routes allow, because a forbidden field would be refused
  // before the validator ran. That is why permissions appears for my-api-keys but not for
  // api-keys, which does not accept the field. A missing required field reaches the validator too:
  // a saved board with only a scope gets the message about its name.
  struct {
    Method method;
    const char* path;
    const char* body;
    // The wording identifies the validator, so routes that look alike need different texts: a null
    // parent is refused for a new ticket, while the message for an existing one offers null as the
    // way to clear it. The message may use another word than the field, as when a restart's
    // summary is called its reason.
    const char* refusal;
  } cases[] = {
      {Put, "/api/projects/1/board-pref/", R"({"done_days":2})",
       "done_days is 1, 3 or 7, or null for every Done ticket"},
      {Post, "/api/labels/", R"({"name":""})", "a label is named, in 1 to 100 characters"},
      {Patch, "/api/tickets/1/", R"({"parent":0})",
       "a ticket's parent is a ticket id, or null to clear it"},
      {Post, "/api/tickets/", R"({"parent":null})", "a new ticket's parent is a ticket id"},
      {Post, "/api/programs/", R"({"name":""})", "a program is named, in 1 to 200 characters"},
      {Patch, "/api/programs/1/", R"({"archived":1})", "archived is true or false"},
      {Post, "/api/programs/1/projects/create/", R"({"project_name":"p"})",
       "a project's board is named, in 1 to 200 characters"},
      {Patch, "/api/projects/1/", R"({"agent_workable":"yes"})", "agent_workable is true or false"},
      {Patch, "/api/tenant/settings/", R"({"agent_work_all_projects":null})",
       "agent_work_all_projects is true or false"},
      {Post, "/api/work/next/", R"({"desk_id":0})", "a claim names the desk by its id"},
      {Post, "/api/work/claims/1/release/", R"({"reason":1})",
       "a release's reason is text of at most 300 characters"},
      {Post, "/api/tickets/1/work/", R"({"claim":0})",
       "a work record's claim is an autopilot claim's id"},
      {Patch, "/api/work/1/", R"({"status":"paused"})",
       "a work transition's status is one of running, waiting, done, failed, cancelled"},
      {Post, "/api/work/1/messages/", R"({"text":" "})", "a message is text, 1 to 4000 characters"},
      {Patch, "/api/work/1/messages/2/", R"({"state":"read"})",
       "a desk marks a message delivered or refused, nothing else"},
      {Put, "/api/work/1/turns/2/", R"({"role":"bot"})", "a turn's role is user or agent"},
      {Post, "/api/desks/", R"({"name":""})", "a desk is named, in 1 to 120 characters"},
      {Post, "/api/tickets/1/work/requests/", R"({"desk":""})",
       "a work request's desk is text of at most 120 characters, and it is required"},
      {Post, "/api/work/1/restart/", R"({"desk":"d","summary":1})",
       "a restart's reason is text of at most 300 characters"},
      {Post, "/api/tickets/1/work/requests/2/state/", R"({"state":"done"})",
       "a request is seen, started, failed or cancelled, nothing else"},
      {Post, "/api/proposals/", R"({"task":1})",
       "this app proposes only create_ticket, relates_to, comment"},
      {Post, "/api/proposals/1/accept/", R"({"edits":[]})",
       "a proposal's edits are an object of fields"},
      {Post, "/api/proposals/1/drop/", R"({"reason":false})", "a drop's reason is text"},
      {Post, "/api/projects/1/repositories/", R"({"repo":"x"})",
       "a repository is named <namespace>/<name>"},
      {Post, "/api/saved-boards/", R"({"scope":{}})", "a board is named, in 1 to 100 characters"},
      {Patch, "/api/saved-boards/1/", R"({"layout":"grid"})",
       "a board's layout is one of by_stage, by_category, custom"},
      {Post, "/api/auth/my-api-keys/", R"({"permissions":["vrel:access"]})",
       "a key's name is 1 to 100 characters"},
      {Post, "/api/auth/api-keys/", R"({"name":" "})", "a key's name is 1 to 100 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(refusal(c.method, c.path, {}, c.body), c.refusal);
  }
}

}  // namespace
}  // namespace brindle
