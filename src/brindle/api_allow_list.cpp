/*
 * Decides whether an API call may be made by comparing it with two constant lists, one of routes
 * and one of query parameter names. A call has to match a row by method and path, use only listed
 * query names, and then meet the body rules of the row it matched. Those rules travel with the row
 * as field names, an optional validator and an optional mark for empty bodies, so permitting a new
 * call mostly means adding a row. The check keeps no state between calls and sends nothing itself.
 */
#include "brindle/api_allow_list.hpp"

#include <algorithm>
#include <array>

#include "brindle/backlog_validators.hpp"
#include "brindle/desk_validators.hpp"
#include "brindle/proposal_validators.hpp"
#include "brindle/work_validators.hpp"

namespace brindle {
namespace {

using enum Method;
// Shortens the last column of the table, used by the rows that accept, drop or revert a proposal.
// Rows that leave it out get the default of Route. Because the columns are positional, the revert
// row has to spell out an empty field list and a null validator to reach it.
constexpr EmptyBody empty_ok = EmptyBody::Allowed;

// The table is built on the first call and lives until the program ends, so spans over it and
// references to its rows stay valid. Each method needs a row of its own: a single ticket has Get
// and Patch rows but no Delete row, so deleting one is refused. Rows may share a validator and
// still list different fields, as the two that create API keys do: only the my-api-keys row lists
// `permissions`. The header states the number of rows and must change with them.
const std::vector<Route>& routes() {
  static const std::vector<Route> table = {
      {Get, "/api/auth/me/"},
      {Get, "/api/dashboard/"},
      {Get, "/api/programs/"},
      {Get, "/api/projects/"},
      {Get, "/api/projects/{id}/assignable/"},
      {Get, "/api/projects/{id}/stages/"},
      {Get, "/api/projects/{id}/board-pref/"},
      {Put, "/api/projects/{id}/board-pref/", {"hide_done", "done_days"}, check_board_pref_body},
      {Get, "/api/progress/"},
      {Get, "/api/stages/"},
      {Get, "/api/labels/"},
      {Post, "/api/labels/", {"name"}, check_label_body},
      {Get, "/api/tickets/"},
      {Get, "/api/tickets/{id}/"},
      {Get, "/api/tasks/{id}/comments/"},
      {Get, "/api/tasks/{id}/activity/"},
      {Get, "/api/changes/"},
      {Patch,
       "/api/tickets/{id}/",
       {"stage", "title", "description", "priority", "assignee", "labels", "due_date", "parent"},
       check_ticket_edit_body},
      {Post,
       "/api/tickets/",
       {"title", "description", "program", "project", "board", "stage", "priority", "assignee",
        "labels", "due_date", "parent"},
       check_ticket_create_body},
      {Post, "/api/tasks/{id}/comments/", {"body"}},
      {Post, "/api/programs/", {"name", "key", "description"}, check_program_create_body},
      {Patch, "/api/programs/{id}/", {"name", "description", "archived"}, check_program_edit_body},
      {Post,
       "/api/programs/{id}/projects/create/",
       {"project_name", "project_description", "board_name"},
       check_project_create_body},
      {Patch,
       "/api/projects/{id}/",
       {"agent_workable", "name", "description", "archived"},
       check_project_edit_body},
      {Get, "/api/tenant/settings/"},
      {Patch, "/api/tenant/settings/", {"agent_work_all_projects"}, check_tenant_settings_body},
      {Get, "/api/work/"},
      {Get, "/api/work/feed/"},
      {Post, "/api/work/next/", {"desk_id"}, check_work_next_body},
      {Post, "/api/work/claims/{id}/release/", {"reason"}, check_claim_release_body},
      {Post,
       "/api/tickets/{id}/work/",
       {"desk", "agent", "conversation", "title", "reliance", "model", "effort", "run_note",
        "request", "claim", "desk_id"},
       check_work_record_body},
      {Patch, "/api/work/{id}/", {"status", "summary"}, check_work_transition_body},
      {Get, "/api/work/{id}/messages/"},
      {Post, "/api/work/{id}/messages/", {"text", "key"}, check_work_message_body},
      {Patch, "/api/work/{id}/messages/{id}/", {"state", "reason"}, check_message_state_body},
      {Get, "/api/work/{id}/turns/"},
      {Put,
       "/api/work/{id}/turns/{n}/",
       {"role", "text", "source", "tools", "stop_reason", "final", "message"},
       check_work_turn_body},
      {Get, "/api/desks/"},
      {Post,
       "/api/desks/",
       {"name", "accepts_requests", "folders", "shared", "autopilot", "idle_seconds"},
       check_desk_body},
      {Post,
       "/api/tickets/{id}/work/requests/",
       {"desk", "desk_id", "agent", "folder", "key", "reliance", "model", "effort"},
       check_work_request_body},
      {Post,
       "/api/work/{id}/restart/",
       {"desk", "desk_id", "agent", "folder", "key", "reliance", "model", "effort", "summary"},
       check_work_restart_body},
      {Get, "/api/tickets/{id}/work/requests/{id}/"},
      {Post,
       "/api/tickets/{id}/work/requests/{id}/state/",
       {"state", "reason"},
       check_request_state_body},
      {Post,
       "/api/proposals/",
       {"task", "kind", "payload", "rationale", "source"},
       check_proposal_body},
      {Get, "/api/proposals/"},
      {Get, "/api/proposals/count/"},
      {Post, "/api/proposals/{id}/accept/", {"edits"}, check_proposal_accept_body, empty_ok},
      {Post, "/api/proposals/{id}/drop/", {"reason"}, check_proposal_drop_body, empty_ok},
      {Post, "/api/proposals/{id}/revert/", {}, nullptr, empty_ok},
      {Get, "/api/projects/{id}/repositories/"},
      {Post,
       "/api/projects/{id}/repositories/",
       {"repo", "default_branch", "is_primary"},
       check_repo_link_body},
      {Delete, "/api/projects/{id}/repositories/{id}/"},
      {Get, "/api/repositories/"},
      {Get, "/api/tickets/{id}/code/"},
      {Get, "/api/saved-boards/"},
      {Get, "/api/saved-boards/{id}/"},
      {Get, "/api/saved-boards/{id}/tickets/"},
      {Post, "/api/saved-boards/", {"name", "scope"}, check_saved_board_create_body},
      {Patch,
       "/api/saved-boards/{id}/",
       {"name", "scope", "layout", "columns", "hide_done", "done_days"},
       check_saved_board_edit_body},
      {Delete, "/api/saved-boards/{id}/"},
      {Get, "/api/auth/my-api-keys/"},
      {Post, "/api/auth/my-api-keys/", {"name", "permissions", "read_only"}, check_api_key_body},
      {Delete, "/api/auth/my-api-keys/{id}/"},
      {Get, "/api/auth/api-keys/"},
      {Post, "/api/auth/api-keys/", {"name", "read_only"}, check_api_key_body},
      {Delete, "/api/auth/api-keys/{id}/"},
  };
  return table;
}

// One list serves all routes, so a name added for one of them is accepted with every other. Keep
// the array size equal to the number of names: too small does not compile, while too large leaves
// empty entries at the end, which would let an empty parameter name through.
constexpr std::array<std::string_view, 26> query_names = {
    "after",     "before",    "limit",    "category", "assignee", "program", "project",
    "workflow",  "stage",     "priority", "labels",   "q",        "page",    "page_size",
    "ordering",  "parent",    "status",   "mine",     "task",     "kind",    "since",
    "hide_done", "done_days", "agents",   "actor",    "agent",
};

}  // namespace

std::span<const Route> api_routes() { return routes(); }

std::span<const std::string_view> api_query_names() { return query_names; }

// Stops at the first refusal, so a call with an unknown path and an unknown query name reports
// only the path.
std::expected<void, ApiError> check_api_call(Method method, std::string_view path,
                                             std::span<const QueryPair> query, const json* body) {
  auto route = match_call(api_routes(), method, path);
  if (!route) return std::unexpected(route.error());
  // Names are compared exactly, upper and lower case included: `page` passes and `Page` is
  // refused. A name given twice passes, and an empty query skips the loop. The message carries the
  // name but not the value.
  for (const auto& [name, value] : query) {
    if (std::ranges::find(query_names, std::string_view(name)) == query_names.end()) {
      return std::unexpected(refused_error("this app does not send the query parameter " + name));
    }
  }
  // A null body is handed on as it is, since whether one is needed depends on the row. The double
  // dereference goes through the result first and then to the row it points to.
  return check_body_rules(**route, method, body);
}

}  // namespace brindle
