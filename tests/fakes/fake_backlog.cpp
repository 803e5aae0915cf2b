/*
 * Plays the backlog service over HTTP for tests, with its state in memory. serve_fake_backlog
 * gives the server one FakeBacklog, whose serve sorts requests by path: deploy, Git and key
 * requests go to their own fakes, the others to a route table. dispatch finds the route, lets a
 * failure or refusal set by a test take its place, and otherwise calls the handler with the path's
 * ids, holding one mutex. Handlers check the body or query first and return a refusal unchanged.
 * The test routes set those switches, make changes as someone else and read back what was written.
 */
#include "fakes/fake_backlog.hpp"

#include <algorithm>
#include <cctype>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "fakes/demo_org.hpp"
#include "fakes/fake_autopilot.hpp"
#include "fakes/fake_deploy.hpp"
#include "fakes/fake_git.hpp"
#include "fakes/fake_keys.hpp"
#include "fakes/fake_proposals.hpp"
#include "fakes/fake_replies.hpp"
#include "fakes/fake_saved_boards.hpp"
#include "fakes/fake_ticket_history.hpp"
#include "fakes/fake_work.hpp"
#include "fakes/fake_work_inbox.hpp"
#include "fakes/fake_writes.hpp"

namespace brindle::fakes {
namespace {

using std::chrono::sys_seconds;

// Must be the id of a person in the demo organisation, since change_as_another looks the actor up
// before it changes anything.
constexpr long kAnotherPerson = 2;  // who makes the changes of /test/change
constexpr long kDefaultPageSize = 50;
// Caps both a page's size and the number of events in one read of the change feed.
constexpr long kLargestPage = 200;
constexpr long kDefaultChangeLimit = 50;

// The text goes into a list under the field's name, as in {"name": ["This field may not be
// blank."]}, unlike detail(), which is for errors that belong to no field.
FakeResponse field_error(std::string_view field, std::string_view text) {
  return answer(400, {{std::string(field), {text}}});
}

FakeResponse not_found() { return detail(404, "Not found."); }

// Answers that a test switch puts in place of the next few of some requests.
struct Failures {
  // At 0, as in a fresh Failures, take() gives nothing and the request is served normally.
  int remaining = 0;
  FakeResponse answer;

  // Hands out a copy of the answer, because the same one is needed again until the count runs out:
  // with 2 set, two calls give it and the third gives none.
  std::optional<FakeResponse> take() {
    if (remaining <= 0) return std::nullopt;
    --remaining;
    return answer;
  }
};

// {answer: a status from 400 to 599 or "page", times, hold_ms?}: that status with {detail}, or a
// web page with 200 as a captive portal would answer, `times` times, each held `hold_ms` first as
// a service stuck on the request would.
std::expected<Failures, FakeResponse> read_failures(const Record& body) {
  const Record& kind = body["answer"];
  const Record& times = body["times"];
  const Record hold = body.value("hold_ms", Record(0u));
  // The answer is either a number, taken as a status, or the word "page"; both forms are settled
  // here so that the response below needs one choice only.
  bool status = kind.is_number_integer() && kind >= 400 && kind <= 599;
  if (!(status || kind == "page") || !times.is_number_integer() || times < 0 ||
      !hold.is_number_unsigned())
    return std::unexpected(
        detail(400, "Send {answer: 400 to 599 or \"page\", times: count, hold_ms?: ms}."));
  FakeResponse answer =
      status ? detail(kind.get<unsigned>(), "Failed by the fake backlog.")
             : FakeResponse::html(200, "<html><body>Sign in to the Wi-Fi</body></html>");
  // The wait travels with the response and is not slept through here, so the fake's mutex is not
  // held for its length.
  answer.delay = std::chrono::milliseconds(hold.get<unsigned>());
  return Failures{times.get<int>(), std::move(answer)};
}

// Either the value that was read or the response to send in its place. Handlers test it and return
// error() as it is, so a refusal is worded where it is found.
template <class T>
using Answered = std::expected<T, FakeResponse>;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // Runs while start is at most the size, so that a separator at the end yields a last empty part:
  // "/api/work/" gives "", "api", "work", "". Empty text gives one empty part.
  for (std::size_t start = 0; start <= text.size();) {
    auto end = std::min(text.find(separator, start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The ids of the "{id}" and "{n}" segments when `path` has the pattern's shape; an id is a whole
// number above 0, an n one from 0.
std::optional<std::vector<long>> match(std::string_view pattern, std::string_view path) {
  // Both are split the same way, so the final slash counts: "/api/work/7" has one part fewer than
  // "/api/work/{id}/" and does not match.
  auto want = split(pattern, '/');
  auto have = split(path, '/');
  if (want.size() != have.size()) return std::nullopt;
  std::vector<long> ids;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] != "{id}" && want[i] != "{n}") {
      if (want[i] != have[i]) return std::nullopt;
      continue;
    }
    // A segment that is no whole number fails the match, which keeps "/api/work/feed/" from being
    // taken for "/api/work/{id}/".
    auto id = whole_number(have[i]);
    if (!id || *id < (want[i] == "{n}" ? 0 : 1)) return std::nullopt;
    // Ids are gathered from left to right, so handlers read ids[0] for the first placeholder and
    // ids[1] for the second.
    ids.push_back(*id);
  }
  return ids;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> found;
  std::string word;
  // The added space ends the last word, which would otherwise never be pushed. Runs of whitespace
  // give no empty words: " Login  page" becomes "login" and "page".
  for (char c : text + " ") {
    // The cast is needed because isspace is undefined for negative values, which a plain char can
    // have outside ASCII.
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) found.push_back(lower(std::exchange(word, {})));
    } else {
      word += c;
    }
  }
  return found;
}

// A request's query, read one name at a time.
class Query {
 public:
  explicit Query(const RecordedRequest& request) : pairs_(request.query_form()) {}

  // Gives the first value of that name, or null when the query lacks it. The pointer leads into
  // this Query's own pairs and is good only as long as the Query is.
  const std::string* text(std::string_view name) const {
    auto found = std::ranges::find(pairs_, name, &std::pair<std::string, std::string>::first);
    return found == pairs_.end() ? nullptr : &found->second;
  }
  // Three outcomes: the 400 response for a value that is not a whole number, an empty optional
  // when the name is absent, or the number. Callers therefore dereference twice to reach the
  // number itself.
  Answered<std::optional<long>> number(std::string_view name) const {
    const std::string* value = text(name);
    if (!value) return std::nullopt;
    if (auto number = whole_number(*value)) return *number;
    return std::unexpected(field_error(name, "A valid integer is required."));
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// The request's body as a JSON object; an empty body reads as {}.
Answered<Record> body_object(const RecordedRequest& request) {
  // Lets requests without a body, such as a GET or DELETE, pass through the same handlers as those
  // with one.
  if (request.body.empty()) return Record::object();
  // The last argument turns exceptions off, so malformed text comes back as a discarded value and
  // is answered with a 400.
  Record body = Record::parse(request.body, nullptr, false);
  if (body.is_discarded()) return std::unexpected(detail(400, "JSON parse error."));
  if (!body.is_object()) return std::unexpected(detail(400, "Expected a JSON object."));
  return body;
}

// Whether a done ticket was done within `days` of `now`.
bool done_within(const Record& ticket, long days, sys_seconds now) {
  // Times are compared as text, which orders them rightly because both have the fixed form of
  // iso_time. A ticket without a completion time counts as not done within the days.
  const Record& completed = ticket["completed_at"];
  return completed.is_string() &&
         completed.get<std::string>() >= iso_time(now - std::chrono::days(days));
}

// Which tickets GET /api/tickets/ lists, from its query.
struct TicketFilter {
  std::vector<std::string> categories;
  std::optional<long> project, stage, parent, assignee;
  std::optional<long> done_days;
  bool hide_done = false;
  std::vector<std::string> words;

  // Every condition that was given must hold; one that was not given excludes nothing. Archived
  // tickets are never listed.
  bool matches(const Record& ticket, sys_seconds now) const {
    if (ticket["archived"].get<bool>()) return false;
    auto category = ticket["stage_category"].get<std::string>();
    // The categories are alternatives: one match among them is enough.
    if (!categories.empty() && std::ranges::find(categories, category) == categories.end())
      return false;
    if (project && ticket["task_project_id"] != *project) return false;
    if (stage && ticket["stage"] != *stage) return false;
    if (parent && ticket["parent"] != *parent) return false;
    if (assignee && ticket["assignee"] != *assignee) return false;
    // Touches done tickets only. With done_days 3 an open ticket of any age stays and one done
    // five days ago goes; hide_done removes every done ticket, whatever done_days says.
    if (is_done(ticket) && (hide_done || (done_days && !done_within(ticket, *done_days, now))))
      return false;
    std::string text =
        lower(ticket["key"].get<std::string>() + " " + ticket["title"].get<std::string>());
    // Each word may stand anywhere in the key or title, also inside a longer word, and in any
    // order. The text is lowered because words() lowered the query.
    return std::ranges::all_of(
        words, [&](const std::string& word) { return text.find(word) != std::string::npos; });
  }
};

// The tickets a read lists, in the organisation's records: a big board's read copies none of
// them before they are written out.
using Listed = std::vector<const Record*>;

// Sorts by "field" or "-field" of the ordering query; an unknown field keeps the order.
void order_tickets(Listed& tickets, const std::string& ordering) {
  bool descending = ordering.starts_with('-');
  std::string field = descending ? ordering.substr(1) : ordering;
  static const std::vector<std::string> sortable = {"id",         "priority",   "position",
                                                    "created_at", "updated_at", "due_date"};
  // Only names on the list reach the sort, so the lookups below are never made for a member that
  // came unchecked from the query.
  if (std::ranges::find(sortable, field) == sortable.end()) return;
  std::ranges::stable_sort(tickets, [&](const Record* a, const Record* b) {
    // Descending swaps the two sides instead of reversing the result, so tickets with equal values
    // keep their order either way. By JSON's ordering in this library null comes before text, so
    // tickets without a due date come first when ascending.
    return descending ? (*b)[field] < (*a)[field] : (*a)[field] < (*b)[field];
  });
}

// These two overloads let page_of take a list of records or a list of pointers to them.
const Record& record_of(const Record& record) { return record; }
const Record& record_of(const Record* record) { return *record; }

// The listed tickets as a JSON array, each record written straight into the text.
FakeResponse answer_array(const Listed& listed) {
  std::string text = "[";
  for (const Record* ticket : listed) {
    // More than the opening bracket means that a ticket came before, so a comma is due; an empty
    // list stays "[]".
    if (text.size() > 1) text += ',';
    text += json_text(*ticket);
  }
  text += ']';
  return FakeResponse::json(200, std::move(text));
}

class FakeBacklog {
 public:
  // The members built from org_ take it by name in their initialisers, so org_ has to stay
  // declared ahead of them.
  FakeBacklog(std::string key, std::string prefix)
      : key_(std::move(key)), prefix_(std::move(prefix)), org_(demo_org(now())), git_(org_) {}

  // The order of the tests is the routing. Deploy requests are checked for the key alone, so an
  // outage set by /test/unreachable does not reach them. Under the API base the outage comes
  // before the key, so during it even a wrong key gets no answer.
  FakeResponse serve(const RecordedRequest& request) {
    std::string path = request.path();
    if (path.starts_with("/deploy/api/"))
      return signed_in(request) ? deploy_.serve(request) : detail(401, "Invalid API key.");
    // The web application's AI routes live beside the API base, not under it.
    if (path.starts_with("/api/ai/")) return serve_signed_in(ai_routes(), request, path);
    // With the prefix "/x/app", the API lies under "/x/app/api/" and Git under "/x/git/api/",
    // because web_app_ is the prefix without its "/app".
    bool git = path.starts_with(web_app_ + "/git/api/");
    // Whatever lies outside the API goes to the test routes, with neither the key nor the outage
    // checked, so a test can still throw its switches during an outage. Unknown paths end here as
    // 404.
    if (!git && !path.starts_with(prefix_ + "/api/")) return dispatch(test_routes(), request, path);
    if (unreachable()) return FakeResponse{.drop_connection = true};
    if (!signed_in(request)) return detail(401, "Invalid API key.");
    if (git) return git_.serve(request, std::string_view(path).substr(web_app_.size()));
    std::string_view api_path = std::string_view(path).substr(prefix_.size());
    // Both of these give nothing for a path that is not theirs, and the request moves on to the
    // route table. What they do answer never passes dispatch, so the failure and refusal switches
    // do not affect it.
    if (auto code = git_.serve_code(request, api_path)) return *std::move(code);
    if (auto served = keys_.serve(request, api_path)) return *std::move(served);
    return dispatch(api_routes(), request, api_path);
  }

 private:
  // Refers to the request instead of copying it, so a Call must not outlive the dispatch that made
  // it.
  struct Call {
    const RecordedRequest& request;
    std::vector<long> ids;
  };
  using Serve = FakeResponse (FakeBacklog::*)(const Call&);
  struct Route {
    std::string_view method;
    std::string_view pattern;
    Serve serve;
    bool write = false;   // a write that /test/refuse-next-write may refuse
    bool outbox = false;  // a write of a work run that /test/fail-next may fail
  };

  // The order of rows does not matter, since no path fits two patterns for one method: words such
  // as "feed" and "next" are not ids. The flags are what needs care: a row without `write`, such
  // as the desk announcement or the PUT of a turn, passes /test/refuse-next-write and leaves the
  // refusal for a later write.
  static const std::vector<Route>& api_routes() {
    static const std::vector<Route> table = {
        {"GET", "/api/auth/me/", &FakeBacklog::me},
        {"GET", "/api/dashboard/", &FakeBacklog::dashboard},
        {"GET", "/api/programs/", &FakeBacklog::programs},
        {"GET", "/api/progress/", &FakeBacklog::progress},
        {"GET", "/api/projects/{id}/assignable/", &FakeBacklog::assignable},
        {"GET", "/api/projects/{id}/stages/", &FakeBacklog::project_stages},
        {"GET", "/api/projects/{id}/board-pref/", &FakeBacklog::board_pref},
        {"GET", "/api/stages/", &FakeBacklog::stages},
        {"PUT", "/api/projects/{id}/board-pref/", &FakeBacklog::set_board_pref, true},
        {"GET", "/api/labels/", &FakeBacklog::labels},
        {"POST", "/api/labels/", &FakeBacklog::create_label, true},
        {"GET", "/api/saved-boards/", &FakeBacklog::saved_boards},
        {"GET", "/api/saved-boards/{id}/tickets/", &FakeBacklog::saved_board_tickets},
        {"GET", "/api/tickets/", &FakeBacklog::tickets},
        {"GET", "/api/tickets/{id}/", &FakeBacklog::ticket},
        {"GET", "/api/tasks/{id}/comments/", &FakeBacklog::comments},
        {"GET", "/api/tasks/{id}/activity/", &FakeBacklog::activity},
        {"PATCH", "/api/tickets/{id}/", &FakeBacklog::edit_ticket, true},
        {"GET", "/api/changes/", &FakeBacklog::changes},
        {"POST", "/api/tickets/{id}/work/", &FakeBacklog::create_work, true, true},
        {"PATCH", "/api/work/{id}/", &FakeBacklog::edit_work, true, true},
        {"GET", "/api/work/", &FakeBacklog::list_work},
        {"POST", "/api/tasks/{id}/comments/", &FakeBacklog::comment, true, true},
        {"POST", "/api/proposals/", &FakeBacklog::propose, true, true},
        {"GET", "/api/proposals/", &FakeBacklog::list_proposals},
        {"GET", "/api/proposals/count/", &FakeBacklog::count_proposals},
        {"POST", "/api/proposals/{id}/accept/", &FakeBacklog::accept_proposal, true},
        {"POST", "/api/proposals/{id}/drop/", &FakeBacklog::drop_proposal, true},
        {"POST", "/api/proposals/{id}/revert/", &FakeBacklog::revert_proposal, true},
        {"POST", "/api/desks/", &FakeBacklog::announce_desk},
        {"GET", "/api/desks/", &FakeBacklog::desks},
        {"POST", "/api/work/next/", &FakeBacklog::next_claim, true},
        {"POST", "/api/work/claims/{id}/release/", &FakeBacklog::release_claim, true},
        {"GET", "/api/work/feed/", &FakeBacklog::work_feed},
        {"POST", "/api/tickets/{id}/work/requests/", &FakeBacklog::ask_desk, true},
        {"GET", "/api/tickets/{id}/work/requests/{id}/", &FakeBacklog::work_request},
        {"POST", "/api/tickets/{id}/work/requests/{id}/state/", &FakeBacklog::tell_request, true},
        {"GET", "/api/work/{id}/messages/", &FakeBacklog::on_work<&FakeWorkInbox::messages>},
        {"POST", "/api/work/{id}/messages/", &FakeBacklog::on_work<&FakeWorkInbox::send_message>,
         true},
        {"PATCH", "/api/work/{id}/messages/{id}/",
         &FakeBacklog::on_work<&FakeWorkInbox::answer_message>, true},
        {"PUT", "/api/work/{id}/turns/{n}/", &FakeBacklog::put_turn},
        {"GET", "/api/work/{id}/turns/", &FakeBacklog::turns},
        {"POST", "/api/tickets/", &FakeBacklog::org_write<create_ticket>, true},
        {"POST", "/api/programs/", &FakeBacklog::org_write<create_program>, true},
        {"PATCH", "/api/programs/{id}/", &FakeBacklog::org_write<edit_program>, true},
        {"POST", "/api/programs/{id}/projects/create/", &FakeBacklog::org_write<create_project>,
         true},
        {"PATCH", "/api/projects/{id}/", &FakeBacklog::org_write<edit_project>, true},
        {"POST", "/api/saved-boards/", &FakeBacklog::org_write<create_saved_board>, true},
        {"PATCH", "/api/saved-boards/{id}/", &FakeBacklog::org_write<edit_saved_board>, true},
        {"DELETE", "/api/saved-boards/{id}/", &FakeBacklog::org_write<remove_saved_board>, true},
    };
    return table;
  }

  // Matched against the full path, not against what follows the API base. No row is marked as a
  // write, so these fail only through /test/fail-route or /test/ai-fail.
  static const std::vector<Route>& ai_routes() {
    static const std::vector<Route> table = {
        {"POST", "/api/ai/jobs/", &FakeBacklog::start_ai_job},
        {"GET", "/api/ai/jobs/{id}/", &FakeBacklog::ai_job},
        {"GET", "/api/ai/usage/", &FakeBacklog::ai_usage},
    };
    return table;
  }

  // None of these is marked as a write, so calling one between setting a refusal and the write it
  // is meant for does not use the refusal up.
  static const std::vector<Route>& test_routes() {
    static const std::vector<Route> table = {
        {"POST", "/test/change", &FakeBacklog::change_as_another},
        {"POST", "/test/feed-404", &FakeBacklog::drop_feed},
        {"POST", "/test/refuse-next-write", &FakeBacklog::refuse_next_write},
        {"POST", "/test/fail-next", &FakeBacklog::fail_next},
        {"POST", "/test/fail-route", &FakeBacklog::fail_route},
        {"POST", "/test/unreachable", &FakeBacklog::go_unreachable},
        {"POST", "/test/desk", &FakeBacklog::set_desk_refusals},
        {"GET", "/test/work", &FakeBacklog::work_log},
        {"GET", "/test/turn-puts", &FakeBacklog::turn_put_log},
        {"GET", "/test/ticket-edits", &FakeBacklog::ticket_edit_log},
        {"POST", "/test/work-as", &FakeBacklog::work_as},
        {"POST", "/test/ai-fail", &FakeBacklog::fail_next_ai_call},
        {"POST", "/test/unreadable-proposal", &FakeBacklog::add_unreadable_proposal},
        {"POST", "/test/autopilot", &FakeBacklog::set_up_autopilot},
        {"GET", "/test/autopilot", &FakeBacklog::autopilot_claims},
    };
    return table;
  }

  FakeResponse serve_signed_in(const std::vector<Route>& table, const RecordedRequest& request,
                               std::string_view path) {
    if (unreachable()) return FakeResponse{.drop_connection = true};
    if (!signed_in(request)) return detail(401, "Invalid API key.");
    return dispatch(table, request, path);
  }

  FakeResponse dispatch(const std::vector<Route>& table, const RecordedRequest& request,
                        std::string_view path) {
    // Remembers that some row had the path though not the method, which makes the difference
    // between 405 and 404 after the loop.
    bool known_path = false;
    for (const auto& route : table) {
      auto ids = match(route.pattern, path);
      if (!ids) continue;
      known_path = true;
      // The same pattern can come again further down with another method, so the search goes on.
      if (route.method != request.method) continue;
      // Held until the handler has returned, so handlers see and change the state one at a time.
      // The mutex is not recursive: a handler must not call unreachable() or dispatch().
      std::lock_guard lock(mutex_);
      // Failures are looked up by the pattern's text, so all methods of that pattern share one
      // count.
      auto failing = route_failures_.find(route.pattern);
      if (failing != route_failures_.end()) {
        if (auto failure = failing->second.take()) return *std::move(failure);
      }
      // Switches are tried from the narrowest down, and each is used up only when it answers: a
      // write failed by its route leaves both the outbox failures and the refusal for later
      // requests.
      if (route.outbox) {
        if (auto failure = failures_.take()) return *std::move(failure);
      }
      if (route.write && refusal_) {
        // The exchange clears the refusal as it reads it, so exactly one write is refused.
        auto [status, text] = *std::exchange(refusal_, std::nullopt);
        return detail(status, text);
      }
      return (this->*route.serve)({request, *std::move(ids)});
    }
    if (!known_path) return not_found();
    return detail(405, "Method \"" + request.method + "\" not allowed.");
  }

  // A write of fake_writes.hpp, with the request's body and the path's ids.
  template <WriteAnswer (*Write)(DemoOrg&, const WriteRequest&)>
  FakeResponse org_write(const Call& call) {
    // The write function is a template argument, so each row of the table gets a handler of its
    // own and all of them share this reading of the body.
    auto body = body_object(call.request);
    if (!body) return body.error();
    auto [status, reply] = Write(org_, {*body, call.ids, now()});
    // A write that has nothing to say gives a null reply, sent as a bare status without a body.
    return reply.is_null() ? FakeResponse{.status = status} : answer(status, reply);
  }

  FakeResponse me(const Call&) { return answer(200, org_.me); }

  FakeResponse dashboard(const Call&) {
    Record program_list = Record::array();
    for (const auto& program : org_.programs) {
      program_list.push_back(
          {{"id", program["id"]}, {"key", program["key"]}, {"name", program["name"]}});
    }
    std::vector<const Record*> available;
    long open = 0, in_progress = 0, done_this_week = 0;
    for (const auto& ticket : org_.tickets) {
      // Archived tickets count towards none of the figures. A done ticket counts only when
      // finished within seven days; any other is open, and in progress as well when its category
      // says so. One done two days ago, one done ten days ago and one in progress give open 1,
      // in_progress 1, done_this_week 1.
      if (ticket["archived"].get<bool>()) continue;
      if (is_done(ticket)) {
        done_this_week += done_within(ticket, 7, now());
        continue;
      }
      ++open;
      in_progress += ticket["stage_category"] == "in_progress";
      // Up for grabs means open and assigned to nobody.
      if (ticket["assignee"].is_null()) available.push_back(&ticket);
    }
    // Lowest priority number first; tickets of equal priority keep the organisation's order.
    std::ranges::stable_sort(available, {}, [](const Record* t) { return (*t)["priority"]; });
    Record up_for_grabs = Record::array();
    for (const Record* ticket : available) {
      up_for_grabs.push_back({{"id", (*ticket)["id"]},
                              {"key", (*ticket)["key"]},
                              {"title", (*ticket)["title"]},
                              {"priority", (*ticket)["priority"]}});
    }
    return answer(200, {{"open", open},
                        {"in_progress", in_progress},
                        {"done_this_week", done_this_week},
                        {"programs", program_list},
                        {"available", up_for_grabs}});
  }

  FakeResponse programs(const Call&) { return answer(200, org_.programs); }

  FakeResponse progress(const Call& call) {
    Query query(call.request);
    auto program = query.number("program");
    if (!program) return program.error();
    auto project = query.number("project");
    if (!project) return project.error();
    Record projects = Record::array();
    for (const auto& each : org_.programs) {
      // `program` is the expected, `*program` the optional and `**program` the id. An id that no
      // program has leaves the list empty and is not an error.
      if (*program && each["id"] != **program) continue;
      for (const auto& item : each["projects"]) {
        if (*project && item["id"] != **project) continue;
        long done = 0, open = 0;
        for (const auto& ticket : org_.tickets) {
          // A project with 3 done and 5 open tickets reports a total of 8; its archived tickets
          // are in none of the three counts.
          if (ticket["task_project_id"] != item["id"] || ticket["archived"].get<bool>()) continue;
          (is_done(ticket) ? done : open) += 1;
        }
        projects.push_back({{"id", item["id"]},
                            {"program", each["id"]},
                            {"counts", {{"done", done}, {"open", open}, {"total", done + open}}}});
      }
    }
    return answer(200, {{"projects", projects}});
  }

  FakeResponse assignable(const Call& call) {
    // The project is looked up only to answer 404 for an unknown one; the people are the same for
    // every project.
    if (!org_.project(call.ids[0])) return not_found();
    return answer(200, org_.people);
  }

  FakeResponse project_stages(const Call& call) {
    if (!org_.project(call.ids[0])) return not_found();
    Record workflows = Record::array(), stages = Record::array();
    for (const auto& workflow : org_.workflows) {
      // A stage knows only its workflow, so a project's stages are found through the workflows
      // that name the project, listed workflow by workflow.
      if (workflow["project"] != call.ids[0]) continue;
      workflows.push_back({{"id", workflow["id"]}, {"board", workflow["board"]}});
      for (const auto& stage : org_.stages) {
        if (stage["workflow"] == workflow["id"]) stages.push_back(stage);
      }
    }
    return answer(200, {{"workflows", workflows}, {"stages", stages}});
  }

  static Record default_board_pref() { return {{"hide_done", false}, {"done_days", nullptr}}; }

  FakeResponse board_pref(const Call& call) {
    if (!org_.project(call.ids[0])) return not_found();
    auto stored = org_.board_prefs.find(call.ids[0]);
    // Reading a preference that was never set gives the defaults and stores nothing.
    return answer(200, stored == org_.board_prefs.end() ? default_board_pref() : stored->second);
  }

  FakeResponse set_board_pref(const Call& call) {
    if (!org_.project(call.ids[0])) return not_found();
    auto body = body_object(call.request);
    if (!body) return body.error();
    // Starts from the defaults, not from what is stored, so a PUT replaces the whole preference:
    // after {hide_done: true, done_days: 7}, sending {done_days: 3} leaves hide_done false.
    Record pref = default_board_pref();
    if (body->contains("hide_done")) {
      if (!(*body)["hide_done"].is_boolean()) return field_error("hide_done", "Must be a boolean.");
      pref["hide_done"] = (*body)["hide_done"];
    }
    if (body->contains("done_days") && !(*body)["done_days"].is_null()) {
      const Record& days = (*body)["done_days"];
      if (!(days == 1 || days == 3 || days == 7))
        return field_error("done_days", "Must be 1, 3, 7 or null.");
      pref["done_days"] = days;
    }
    // Stored only once both members have passed, so a refused PUT keeps the earlier preference.
    org_.board_prefs[call.ids[0]] = pref;
    return answer(200, pref);
  }

  FakeResponse labels(const Call&) { return answer(200, org_.labels); }

  FakeResponse create_label(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    // Indexing a body without a name adds a null member to this parsed copy, which then reads as
    // an empty name and is refused.
    const Record& given = (*body)["name"];
    std::string name = given.is_string() ? trimmed(given.get<std::string>()) : "";
    if (name.empty()) return field_error("name", "This field may not be blank.");
    // One pass finds both a clash of names, ignoring case, and the next id, one above the highest
    // in use: labels 1, 2 and 5 lead to 6.
    long next_id = 1;
    for (const auto& label : org_.labels) {
      if (lower(label["name"].get<std::string>()) == lower(name))
        return field_error("name", "A label with this name already exists.");
      next_id = std::max(next_id, label["id"].get<long>() + 1);
    }
    Record label = {{"id", next_id}, {"name", name}, {"color", "#6b7280"}};
    org_.labels.push_back(label);
    return answer(201, label);
  }

  FakeResponse saved_boards(const Call&) { return answer(200, org_.saved_boards); }

  FakeResponse saved_board_tickets(const Call& call) {
    auto board = std::ranges::find(org_.saved_boards, Record(call.ids[0]),
                                   [](const Record& b) { return b["id"]; });
    if (board == org_.saved_boards.end()) return not_found();
    return answer(200, saved_board_cards(org_, *board, now()));
  }

  Answered<TicketFilter> ticket_filter(const Query& query) {
    TicketFilter filter;
    if (const std::string* categories = query.text("category")) {
      for (auto category : split(*categories, ',')) filter.categories.emplace_back(category);
    }
    // Query names paired with the filter members they fill, so that a further numeric filter takes
    // one more row and no more code.
    const std::pair<const char*, std::optional<long> TicketFilter::*> numbers[] = {
        {"project", &TicketFilter::project},
        {"stage", &TicketFilter::stage},
        {"parent", &TicketFilter::parent},
        {"done_days", &TicketFilter::done_days},
    };
    for (auto [name, member] : numbers) {
      auto value = query.number(name);
      if (!value) return std::unexpected(value.error());
      // An absent name leaves the member empty, which the filter takes as no condition.
      filter.*member = *value;
    }
    if (const std::string* assignee = query.text("assignee")) {
      // "me" stands for the signed-in person; anything else must be a person's id, though one that
      // nobody has is no error and simply matches no ticket.
      auto id = *assignee == "me" ? org_.me["id"].get<long>() : whole_number(*assignee);
      if (!id) return std::unexpected(field_error("assignee", "A valid integer is required."));
      filter.assignee = id;
    }
    if (const std::string* hide_done = query.text("hide_done"))
      filter.hide_done = *hide_done == "1" || *hide_done == "true";
    if (const std::string* q = query.text("q")) filter.words = words(*q);
    return filter;
  }

  FakeResponse tickets(const Call& call) {
    Query query(call.request);
    auto filter = ticket_filter(query);
    if (!filter) return filter.error();
    Listed listed;
    for (const auto& ticket : org_.tickets) {
      if (filter->matches(ticket, now())) listed.push_back(&ticket);
    }
    if (const std::string* ordering = query.text("ordering")) order_tickets(listed, *ordering);
    // Asking for a page or a page size changes the shape of the answer: without either it is a
    // bare array of all tickets, with one it is {count, results}.
    if (!query.text("page") && !query.text("page_size")) return answer_array(listed);
    return page_of(query, listed);
  }

  // One page of `listed`, records or pointers to them, as {count, results}.
  template <class Item>
  static FakeResponse page_of(const Query& query, const std::vector<Item>& listed) {
    auto page = query.number("page");
    if (!page) return page.error();
    auto size = query.number("page_size");
    if (!size) return size.error();
    // A size outside the range is pulled into it and not refused: 0 becomes 1 and 500 becomes 200.
    long page_size = std::clamp(size->value_or(kDefaultPageSize), 1L, kLargestPage);
    long first = (page->value_or(1) - 1) * page_size;
    long count = static_cast<long>(listed.size());
    // Page 1 is served even when the list is empty, while a later page that starts past the end,
    // or a page below 1, is a 404. With 120 records and a size of 50, page 3 gives the last 20 and
    // page 4 is refused.
    if (first < 0 || (first >= count && first > 0)) return detail(404, "Invalid page.");
    Record results = Record::array();
    for (long i = first; i < std::min(count, first + page_size); ++i)
      results.push_back(record_of(listed[i]));
    return answer(200, {{"count", count}, {"results", results}});
  }

  FakeResponse ticket(const Call& call) {
    const Record* found = org_.ticket(call.ids[0]);
    return found ? answer(200, *found) : not_found();
  }

  FakeResponse edit_ticket(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    // Logged before the change is tried, so an edit that change_ticket refuses is in the log too,
    // while one stopped by a switch in dispatch never gets here.
    ticket_edits_.push_back({{"path", call.request.path()}, {"body", *body}});
    return change_ticket(call.ids[0], *body, org_.me["id"].get<long>());
  }

  // Changes the ticket's members named in `fields` as `actor`, with a change event for each
  // that changed; nothing changes when any of them is refused.
  FakeResponse change_ticket(long id, const Record& fields, long actor) {
    Record* ticket = org_.ticket(id);
    if (!ticket) return not_found();
    // All fields are applied to this copy first. Sending {priority: 2, title: ""} sets the
    // priority on the copy, is refused at the title and returns with the real ticket untouched.
    Record changed = *ticket;
    std::vector<std::tuple<std::string, Record, Record>> verbs;  // verb, from_value, to_value
    for (const auto& [field, value] : fields.items()) {
      auto verb = apply_field(changed, field, value);
      if (!verb) return verb.error();
      // Setting a member to the value it already has makes no event and, if nothing else changed,
      // leaves updated_at alone. The earlier value is read from the real ticket, which still holds
      // it at this point.
      if (changed[field] != (*ticket)[field])
        verbs.emplace_back(verb->first, value_before(org_, *ticket, field), verb->second);
    }
    auto at = iso_time(now());
    if (!verbs.empty()) changed["updated_at"] = at;
    *ticket = std::move(changed);
    // The events of one request share a time and an actor. Ids follow from the size of the list,
    // so they run 1, 2, 3 without gaps, which changes() relies on to find an event by position.
    for (auto& [verb, from_value, to_value] : verbs) {
      org_.events.push_back({{"id", static_cast<long>(org_.events.size()) + 1},
                             {"task", id},
                             {"verb", verb},
                             {"from_value", std::move(from_value)},
                             {"to_value", std::move(to_value)},
                             {"actor", actor},
                             {"at", at}});
    }
    return answer(200, *ticket);
  }

  // Sets one member on `ticket`; the verb and to_value of its change event, or the refusal.
  Answered<std::pair<std::string, Record>> apply_field(Record& ticket, const std::string& field,
                                                       const Record& value) {
    auto refuse = [&](std::string_view text) { return std::unexpected(field_error(field, text)); };
    if (field == "stage") {
      const Record* stage = value.is_number_integer() ? org_.stage(value.get<long>()) : nullptr;
      // The stage has to be in a workflow of the ticket's own project; one of another project is
      // refused with the same text as one that does not exist.
      if (!stage || !in_project(*stage, ticket["task_project_id"].get<long>()))
        return refuse("Invalid pk - object does not exist.");
      org_.set_stage(ticket, *stage, now());
      // The event carries the stage's name rather than its id, as the events for an assignee carry
      // the person's name; the other members give the value itself.
      return std::pair{"stage_changed", (*stage)["name"]};
    }
    if (field == "assignee") {
      // Null takes the assignee away, and has a verb of its own.
      if (value.is_null()) {
        org_.set_assignee(ticket, nullptr);
        return std::pair{"unassigned", Record(nullptr)};
      }
      const Record* person = value.is_number_integer() ? org_.person(value.get<long>()) : nullptr;
      if (!person) return refuse("Invalid pk - object does not exist.");
      org_.set_assignee(ticket, person);
      return std::pair{"assigned", Record(person_name(*person))};
    }
    if (field == "labels") {
      if (!value.is_array()) return refuse("Expected a list of items.");
      std::vector<long> ids;
      // All ids are checked before the labels are set, so one unknown label refuses the whole
      // list.
      for (const auto& label : value) {
        if (!label.is_number_integer() || !org_.label(label.get<long>()))
          return refuse("Invalid pk - object does not exist.");
        ids.push_back(label.get<long>());
      }
      org_.set_labels(ticket, ids);
      return std::pair{"labels_changed", value};
    }
    if (field == "due_date") {
      if (!value.is_null() && !(value.is_string() && value.get<std::string>().size() == 10))
        return refuse("Date has wrong format. Use YYYY-MM-DD.");
      org_.set_due_date(ticket, value);
      return std::pair{"due_changed", value};
    }
    if (field == "parent") {
      // Null clears the parent; otherwise it must be an existing ticket other than this one.
      if (!value.is_null() &&
          !(value.is_number_integer() && value != ticket["id"] && org_.ticket(value.get<long>())))
        return refuse("Invalid pk - object does not exist.");
      ticket["parent"] = value;
      return std::pair{"parent_changed", value};
    }
    if (field == "priority") {
      if (!(value.is_number_integer() && value >= 1 && value <= 4))
        return refuse("Ensure this value is between 1 and 4.");
      ticket["priority"] = value;
      return std::pair{"priority_changed", value};
    }
    if (field == "title" || field == "description") {
      // A title may not be blank, whereas a description may be empty.
      if (!value.is_string() || (field == "title" && trimmed(value.get<std::string>()).empty()))
        return refuse("Not a valid string.");
      ticket[field] = value;
      return std::pair{field == "title" ? "renamed" : "description_changed", value};
    }
    return refuse("This field cannot be changed.");
  }

  bool in_project(const Record& stage, long project) const {
    return std::ranges::any_of(org_.workflows, [&](const Record& workflow) {
      return workflow["id"] == stage["workflow"] && workflow["project"] == project;
    });
  }

  FakeResponse changes(const Call& call) {
    // Nothing sets this flag back, so after /test/feed-404 the feed stays missing for as long as
    // this fake lives.
    if (feed_missing_) return not_found();
    Query query(call.request);
    auto after = query.number("after");
    if (!after) return after.error();
    auto before = query.number("before");
    if (!before) return before.error();
    auto limit = query.number("limit");
    if (!limit) return limit.error();
    long most = std::clamp(limit->value_or(kDefaultChangeLimit), 1L, kLargestPage);
    const auto& events = org_.events;  // ids are 1, 2, ... in order
    long last = static_cast<long>(events.size());
    if (*before) {
      // The latest `most` events before it, newest first; the cursor reads on from the oldest.
      long end = std::clamp(**before - 1, 0L, last);
      // With before 100 and a limit of 50, end is 99 and start 49: events 99 down to 50 are sent,
      // the cursor is 50 and `more` is true. Passing that cursor as the next `before` goes on at
      // 49. An `after` sets the floor below which nothing is sent.
      long start = std::max(end - most, after->value_or(0));
      Record page = Record::array();
      for (long id = end; id > start; --id) page.push_back(events[id - 1]);
      return answer(200, {{"cursor", start < end ? start + 1 : 0},
                          {"more", start > after->value_or(0)},
                          {"events", page}});
    }
    // Without a position the caller gets only where the feed ends now, to follow it from there
    // without reading the past.
    if (!*after)
      return answer(200, {{"cursor", last}, {"more", false}, {"events", Record::array()}});
    // Of 120 events, after 100 gives 101 to 120 with cursor 120 and nothing more. A position
    // beyond the end is brought back to it, so the answer is empty and the cursor is the last id.
    long start = std::clamp(**after, 0L, last);
    long end = std::min(start + most, last);
    Record page = Record::array();
    for (long id = start + 1; id <= end; ++id) page.push_back(events[id - 1]);
    return answer(200, {{"cursor", end}, {"more", end < last}, {"events", page}});
  }

  FakeResponse change_as_another(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    const Record& ticket = (*body)["ticket"];
    const Record& fields = (*body)["fields"];
    // The default actor is someone other than the signed-in person unless a test names one.
    const Record& actor = body->contains("actor") ? (*body)["actor"] : Record(kAnotherPerson);
    if (!ticket.is_number_integer() || !fields.is_object() || !actor.is_number_integer())
      return detail(400, "Send {ticket: id, fields: {...}, actor?: person id}.");
    if (!org_.person(actor.get<long>())) return field_error("actor", "No such person.");
    // Goes straight to change_ticket, so the change appears in the feed but not in the log of
    // ticket edits, which holds only what came through the API.
    return change_ticket(ticket.get<long>(), fields, actor.get<long>());
  }

  FakeResponse drop_feed(const Call&) {
    feed_missing_ = true;
    return answer(200, Record::object());
  }

  FakeResponse refuse_next_write(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    const Record status = body->contains("status") ? (*body)["status"] : Record(400);
    const Record text =
        body->contains("detail") ? (*body)["detail"] : Record("Refused by the fake backlog.");
    if (!(status.is_number_integer() && status >= 400 && status <= 599) || !text.is_string())
      return detail(400, "Send {status?: 400 to 599, detail?: text}.");
    // Replaces a refusal not yet used, so two calls in a row still refuse one write.
    refusal_ = std::pair{status.get<unsigned>(), text.get<std::string>()};
    return answer(200, Record::object());
  }

  // Every write of a work run, as the service took it, for tests to compare with what was queued.
  void log_work_write(const Call& call, const Record& body) {
    // Called once a handler's own checks are through, so a write answered with a failure or a
    // refusal is not in the log.
    work_log_.push_back(
        {{"method", call.request.method}, {"path", call.request.path()}, {"body", body}});
  }

  FakeResponse create_work(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    if (!org_.ticket(call.ids[0])) return not_found();
    const Record& conversation = (*body)["conversation"];
    if (!conversation.is_string() || conversation.get<std::string>().empty())
      return field_error("conversation", "This field is required.");
    log_work_write(call, *body);
    // Records are only ever added, so the id is the position plus one, and edit_work and the
    // handlers after it can index by id - 1.
    long id = static_cast<long>(work_.size()) + 1;
    Record record = {{"id", id},
                     {"task", call.ids[0]},
                     {"status", "running"},
                     {"conversation", conversation},
                     {"desk", body->value("desk", "")},
                     {"agent", body->value("agent", "")},
                     {"started_at", iso_time(now())},
                     {"summary", nullptr}};
    work_.push_back(record);
    return answer(201, record);
  }

  FakeResponse list_work(const Call& call) {
    Query query(call.request);
    auto task = query.number("task");
    if (!task) return task.error();
    const std::string* statuses = query.text("status");
    // Always answers one page as {count, results}, even when the query names no page, unlike the
    // ticket list.
    return page_of(
        query,
        listed_work(work_, statuses ? std::optional<std::string_view>(*statuses) : std::nullopt,
                    *task));
  }

  FakeResponse edit_work(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    // match() lets only ids from 1 through, so the comparison with the size is enough to keep the
    // index in range.
    if (call.ids[0] > static_cast<long>(work_.size())) return not_found();
    log_work_write(call, *body);
    Record& record = work_[call.ids[0] - 1];
    // Only these two members change the record; anything else in the body is visible in the work
    // log alone.
    for (std::string_view key : {"status", "summary"}) {
      if (body->contains(key)) record[std::string(key)] = (*body)[std::string(key)];
    }
    return answer(200, record);
  }

  FakeResponse comment(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    if (!org_.ticket(call.ids[0])) return not_found();
    const Record& text = body->value("body", Record(""));
    if (!text.is_string()) return field_error("body", "Not a valid string.");
    log_work_write(call, *body);
    return answer(201, history_.add_comment(org_, call.ids[0], text.get<std::string>(), now()));
  }

  FakeResponse comments(const Call& call) {
    if (!org_.ticket(call.ids[0])) return not_found();
    Record listed = history_.comments(call.ids[0]);
    Query query(call.request);
    if (!query.text("page") && !query.text("page_size")) return answer(200, listed);
    // page_of needs a vector to index, so the JSON array is turned into one; without a page query
    // the array goes out as it is.
    return page_of(query, listed.get<std::vector<Record>>());
  }

  FakeResponse activity(const Call& call) {
    if (!org_.ticket(call.ids[0])) return not_found();
    return answer(200, history_.activity(org_, call.ids[0]));
  }

  FakeResponse stages(const Call& call) {
    auto workflow = Query(call.request).number("workflow");
    if (!workflow) return workflow.error();
    return answer(200, workflow_stages(org_, *workflow));
  }

  FakeResponse propose(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    log_work_write(call, *body);
    // The id is the length of the work log after this write, so it counts every logged write: a
    // proposal sent after two other writes gets 3. The body is kept in that log only and is not
    // passed to proposals_, so list_proposals does not show it.
    return answer(201, {{"id", static_cast<long>(work_log_.size())}, {"status", "open"}});
  }

  FakeResponse announce_desk(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    // The refusals come before anything is stored, so a refused announcement leaves the earlier
    // desk and its autopilot as they were.
    if (desk_refuses_sharing_ && body->value("shared", false))
      return answer(403, {{"shared", {"Desks are not shared in this organization."}}});
    for (const auto& key : desk_refused_keys_) {
      if (body->contains(key)) return field_error(key, "Unknown field.");
    }
    // There is one desk, always with id 1; announcing again replaces it.
    desk_ = {{"id", 1},
             {"name", body->value("name", "")},
             {"accepts_requests", body->value("accepts_requests", false)},
             {"shared", body->value("shared", false)},
             {"folders", body->value("folders", Record::array())},
             {"online", true}};
    autopilot_.announced(desk_, *body, now());
    return answer(200, desk_);
  }

  FakeResponse desks(const Call&) { return answer(200, autopilot_.desks()); }

  FakeResponse next_claim(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    return reply(autopilot_.next(*body));
  }

  FakeResponse release_claim(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    return reply(autopilot_.release(call.ids[0], *body));
  }

  FakeResponse set_up_autopilot(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    return reply(autopilot_.set_up(*body));
  }

  FakeResponse autopilot_claims(const Call&) { return answer(200, autopilot_.claims()); }

  // {answer, times}: the next `times` writes of work runs answer that way.
  FakeResponse fail_next(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    auto failures = read_failures(*body);
    if (!failures) return failures.error();
    // Replaces the failures still outstanding and does not add to them, so sending times 0 ends
    // them early.
    failures_ = *std::move(failures);
    return answer(200, Record::object());
  }

  // {route, answer, times}: the next `times` requests to that route (its pattern in the tables
  // above, e.g. "/api/tickets/{id}/"), whatever their method, answer that way.
  FakeResponse fail_route(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    const Record& route = (*body)["route"];
    if (!route.is_string()) return detail(400, "Send {route: pattern, answer, times}.");
    auto failures = read_failures(*body);
    if (!failures) return failures.error();
    // dispatch finds this by the pattern's exact text, so the route has to be spelled as in its
    // table, placeholders and final slash included. Each route has its own count, and setting it
    // again replaces that count.
    route_failures_[route.get<std::string>()] = *std::move(failures);
    return answer(200, Record::object());
  }

  // {seconds}: for that long every API request is cut off unanswered.
  FakeResponse go_unreachable(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    const Record& seconds = (*body)["seconds"];
    if (!seconds.is_number() || seconds < 0) return detail(400, "Send {seconds}.");
    // Counted on the steady clock, so a change of the system time neither shortens nor lengthens
    // the outage. Fractions of a second work, and 0 ends an outage at once.
    unreachable_until_ = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds.get<double>()));
    return answer(200, Record::object());
  }

  // {refuse_sharing?, refuse_keys?}: the desk announce answers 400 to a body holding any of the
  // keys (an older service), and 403 to a shared desk.
  FakeResponse set_desk_refusals(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    const Record& sharing = body->value("refuse_sharing", Record(false));
    const Record& keys = body->value("refuse_keys", Record::array());
    if (!sharing.is_boolean() || !keys.is_array())
      return detail(400, "Send {refuse_sharing?: bool, refuse_keys?: [key]}.");
    // Both settings are replaced on every call, so an empty body switches all desk refusals off
    // again.
    desk_refuses_sharing_ = sharing.get<bool>();
    desk_refused_keys_.clear();
    for (const auto& key : keys) {
      if (key.is_string()) desk_refused_keys_.push_back(key.get<std::string>());
    }
    return answer(200, Record::object());
  }

  FakeResponse work_log(const Call&) { return answer(200, work_log_); }

  FakeResponse turn_put_log(const Call&) { return answer(200, turn_puts_); }

  FakeResponse ticket_edit_log(const Call&) { return answer(200, ticket_edits_); }

  // The calls of fake_work_inbox.hpp, given the work record the path names (404 without one)
  // and, for a write, the body, and the message or turn id after the record's.
  template <auto Serve>
  FakeResponse on_work(const Call& call) {
    if (call.ids[0] > static_cast<long>(work_.size())) return not_found();
    const Record& work = work_[call.ids[0] - 1];
    auto body = body_object(call.request);
    if (!body) return body.error();
    // The form of the inbox's method decides at compile time how it is called: with the record
    // alone for a read, with body and time for a write, or with the second id as well. That last
    // form needs a route whose pattern has two placeholders, since it reads ids[1].
    if constexpr (requires { (inbox_.*Serve)(work); }) {
      return reply((inbox_.*Serve)(work));
    } else if constexpr (requires { (inbox_.*Serve)(work, *body, now()); }) {
      return reply((inbox_.*Serve)(work, *body, now()));
    } else {
      return reply((inbox_.*Serve)(work, call.ids[1], *body, now()));
    }
  }

  // Every PUT of a turn with the status it was answered, so that tests see one sent twice.
  FakeResponse put_turn(const Call& call) {
    FakeResponse response = on_work<&FakeWorkInbox::put_turn>(call);
    // Logged after the answer is known, so refused turns appear with their 400 or 404. One failed
    // by /test/fail-route never arrives here and is missing from the log.
    turn_puts_.push_back({{"path", call.request.path()}, {"status", response.status}});
    return response;
  }

  FakeResponse turns(const Call& call) {
    if (call.ids[0] > static_cast<long>(work_.size())) return not_found();
    auto since = Query(call.request).number("since");
    if (!since) return since.error();
    // Has its own handler because it takes a number from the query, which on_work does not pass
    // on.
    return reply(inbox_.turns(work_[call.ids[0] - 1], *since));
  }

  FakeResponse ask_desk(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    return reply(inbox_.ask(call.ids[0], *body, now()));
  }

  FakeResponse work_request(const Call& call) {
    return reply(inbox_.request(call.ids[0], call.ids[1]));
  }

  FakeResponse tell_request(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    return reply(inbox_.tell_request(call.ids[0], call.ids[1], *body, now()));
  }

  FakeResponse work_feed(const Call& call) { return reply(inbox_.feed(call.request.query_form())); }

  // {person}: requests and messages are asked by that person from now on.
  FakeResponse work_as(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    return reply(inbox_.ask_as(*body));
  }

  static FakeResponse reply(const FakeReply& reply) { return answer(reply.status, reply.body); }

  FakeResponse list_proposals(const Call& call) {
    Query query(call.request);
    auto task = query.number("task");
    if (!task) return task.error();
    const std::string* status = query.text("status");
    // A missing status is passed as empty text and a missing task as no value; what each of them
    // narrows is up to proposals_.
    return answer(200, proposals_.list(status ? *status : "", *task));
  }

  FakeResponse count_proposals(const Call& call) {
    const std::string* status = Query(call.request).text("status");
    return answer(200, {{"count", proposals_.list(status ? *status : "", std::nullopt).size()}});
  }

  FakeResponse accept_proposal(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    return settle(call.ids[0], proposals_.accept_change(call.ids[0], *body, org_), "accepted");
  }

  FakeResponse revert_proposal(const Call& call) {
    return settle(call.ids[0], proposals_.revert_change(call.ids[0]), "reverted");
  }

  // Changes the ticket as the signed-in person, with its events, and only then the proposal.
  FakeResponse settle(long id, const Replied<TicketChange>& change, std::string_view status) {
    if (!change) return reply(change.error());
    // Without fields there is nothing to do on the ticket, and the proposal is settled straight
    // away.
    if (!change->fields.empty()) {
      FakeResponse changed =
          change_ticket(change->ticket, change->fields, org_.me["id"].get<long>());
      // The ticket's refusal becomes the answer and the proposal keeps its status, so the two
      // cannot disagree.
      if (changed.status != 200) return changed;
    }
    return answer(200, proposals_.settle(id, status));
  }

  FakeResponse drop_proposal(const Call& call) {
    auto dropped = proposals_.drop(call.ids[0]);
    return dropped ? answer(200, *dropped) : reply(dropped.error());
  }

  FakeResponse start_ai_job(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    return reply(proposals_.start_job(*body, now()));
  }

  FakeResponse ai_job(const Call& call) {
    return reply(proposals_.read_job(call.ids[0], org_, now()));
  }

  FakeResponse ai_usage(const Call&) { return reply(proposals_.usage(now())); }

  // {status}: the next AI call answers 429 or 503.
  FakeResponse fail_next_ai_call(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    const Record& status = (*body)["status"];
    if (!(status == 429 || status == 503)) return detail(400, "Send {status: 429 or 503}.");
    proposals_.fail_next_ai_call(status.get<unsigned>());
    return answer(200, Record::object());
  }

  // {task}: one more open proposal on that ticket, which has neither kind nor payload.
  FakeResponse add_unreadable_proposal(const Call& call) {
    auto body = body_object(call.request);
    if (!body) return body.error();
    const Record& task = (*body)["task"];
    if (!task.is_number_integer()) return detail(400, "Send {task: a ticket id}.");
    proposals_.add_unreadable(task.get<long>());
    return answer(200, Record::object());
  }

  bool signed_in(const RecordedRequest& request) const {
    return request.header("Authorization") == "Bearer " + key_;
  }

  bool unreachable() {
    // Takes the mutex itself because serve asks before dispatch has locked it.
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() < unreachable_until_;
  }

  std::mutex mutex_;
  const std::string key_;
  const std::string prefix_;  // the path of the API base
  DemoOrg org_;
  FakeDeploy deploy_;
  FakeProposals proposals_{org_, now()};
  FakeWorkInbox inbox_{org_};
  FakeKeys keys_{org_, now()};
  TicketHistory history_{org_, now()};
  FakeGit git_;  // the web application's Git, behind its own mutex
  // The web application: the API base without its final "/app".
  const std::string web_app_ =
      prefix_.ends_with("/app") ? prefix_.substr(0, prefix_.size() - 4) : prefix_;
  bool feed_missing_ = false;
  std::optional<std::pair<unsigned, std::string>> refusal_;  // status and detail
  std::vector<Record> work_;                                 // work records, id i at i - 1
  Record work_log_ = Record::array();
  Record turn_puts_ = Record::array();
  Record ticket_edits_ = Record::array();  // every PATCH of a ticket that reached its route
  Record desk_;
  FakeAutopilot autopilot_;
  Failures failures_;                                            // of work runs' writes
  // The transparent comparison lets dispatch look up a pattern held as a string_view without
  // building a string for each request.
  std::map<std::string, Failures, std::less<>> route_failures_;  // by route pattern
  std::chrono::steady_clock::time_point unreachable_until_;
  bool desk_refuses_sharing_ = false;
  std::vector<std::string> desk_refused_keys_;
};

}  // namespace

void serve_fake_backlog(FakeHttpServer& server, std::string key, std::string prefix) {
  // Shared because the handler captures it by value: the class holds a mutex and cannot be copied,
  // so copies of the handler all use this one fake, which lives as long as the last of them.
  auto fake = std::make_shared<FakeBacklog>(std::move(key), std::move(prefix));
  server.set_handler([fake](const RecordedRequest& request) { return fake->serve(request); });
}

}  // namespace brindle::fakes
