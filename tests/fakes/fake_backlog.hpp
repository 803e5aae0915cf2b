#pragma once
// The backlog service for the end-to-end tests and for trying the application by hand, over
// the demo organisation (demo_org.hpp). Under {prefix}/api/ it answers, for the one key it
// knows (401 for anything else):
//   GET auth/me/, dashboard/, programs/, progress/ (program, project), labels/,
//       saved-boards/, saved-boards/{id}/tickets/ (the board laid out in its columns),
//       changes/ (after, before, limit: {cursor, more, events}),
//       projects/{id}/assignable/, projects/{id}/stages/, projects/{id}/board-pref/,
//       stages/ (workflow), tasks/{id}/comments/ (page and page_size: {count, results}) and
//       tasks/{id}/activity/ (the ticket's change events and comments: fake_ticket_history.hpp),
//       tickets/ (category, project, stage, assignee, parent, q, ordering, done_days,
//       hide_done, page and page_size: {count, results}) and tickets/{id}/;
//   PATCH tickets/{id}/ (a change event, with from_value and to_value, for each member that
//       changed), PUT
//       projects/{id}/board-pref/, POST labels/;
//   the writes of fake_writes.hpp: POST tickets/, POST programs/, PATCH programs/{id}/,
//       POST programs/{id}/projects/create/, PATCH projects/{id}/, POST saved-boards/,
//       PATCH and DELETE saved-boards/{id}/;
//   the writes of a work run: POST tickets/{id}/work/ (a work record {id, conversation, ...}),
//       PATCH work/{id}/, POST tasks/{id}/comments/, POST proposals/;
//   POST desks/ (the announced desk as {id, name, accepts_requests, shared, folders, online});
//   GET desks/, POST work/next/ and work/claims/{id}/release/: fake_autopilot.hpp;
//   what reaches a desk (fake_work_inbox.hpp): POST tickets/{id}/work/requests/, GET
//       tickets/{id}/work/requests/{id}/ and POST .../state/ (each request announced in the change
//       feed as "work_requested"), GET and POST work/{id}/messages/ and PATCH
//       work/{id}/messages/{id}/ ("work_message"), PUT work/{id}/turns/{n}/ (409 once a final
//       copy is kept) and GET work/{id}/turns/ (since), GET work/feed/;
//   GET, POST auth/my-api-keys/ and DELETE auth/my-api-keys/{id}/ (the person's own keys),
//       GET, POST auth/api-keys/ and DELETE auth/api-keys/{id}/ (every key; workspace keys),
//       GET, PATCH tenant/settings/ ({agent_work_all_projects}): fake_keys.hpp;
//   GET proposals/ (status, task) and proposals/count/ (status), POST proposals/{id}/accept/
//       ({edits?}: the change made to the ticket with its events; 409 when decided already or,
//       with status "stale", when the ticket changed since; 400 for an edit it does not take),
//       proposals/{id}/drop/ and proposals/{id}/revert/ (409 unless accepted and undoable);
//   the code routes: projects/{id}/repositories/, repositories/, tickets/{id}/code/ (fake_git.hpp).
// The web application's AI routes, beside the API base (at /api/ai/, with the same key):
//   POST jobs/ {kind, target_ids}, GET jobs/{id}/ (queued, running, then done with the
//   suggestions it made, over three reads) and usage/ (a daily limit of five jobs).
// Beside the API, for the same key, the web application's deploy routes (fake_deploy.hpp) and,
// under /git/api/ (the API base without "/app"), its Git routes (fake_git.hpp).
// Outside the API, for tests, without a key:
//   POST /test/change {ticket, fields, actor?}: changes a ticket as person `actor` (2 unless
//       given) would, with the same rules and events as the PATCH;
//   POST /test/feed-404: from now on the change feed answers 404, as a service without one;
//   POST /test/refuse-next-write {status?, detail?}: the next write answers that status
//       (400 unless given) with {detail} and changes nothing;
//   POST /test/fail-next {answer, times}: the next `times` writes of a work run answer `answer`
//       (a status from 400 to 599, with {detail}) or, for "page", a web page as a captive
//       portal would;
//   POST /test/fail-route {route, answer, times}: the same for the next `times` requests to one
//       route of the API or the AI routes, named by its pattern (e.g. "/api/tickets/{id}/");
//   POST /test/unreachable {seconds}: for that long every API request is cut off unanswered;
//   POST /test/desk {refuse_sharing?, refuse_keys?}: the desk announce answers 403 {shared} to
//       a shared desk, and 400 to a body holding any of the keys (an older service);
//   GET /test/work: every write of a work run taken so far, [{method, path, body}];
//   GET /test/ticket-edits: every PATCH of a ticket taken so far, [{path, body}];
//   POST /test/work-as {person}: work requests and run messages are asked from now on by that
//       person, through the signed-in person's shared desk (the signed-in person: their own);
//   POST /test/ai-fail {status}: the next AI call answers that status (429 or 503);
//   POST /test/unreadable-proposal {task}: lists one more open proposal, on that ticket, with
//       neither kind nor payload, as an older or broken service might;
//   POST /test/autopilot {claims?, reason?, desks?}: the claims the next work/next/ calls
//       hand out, the reason given when there are none, and the other desks listed;
//   GET /test/autopilot: every claim handed out, with its release.
// The data lives in memory behind a mutex, so any connection's thread may answer.

#include <string>
#include <string_view>

#include "fakes/http_server.hpp"

namespace brindle::fakes {

// A key of the right form for the application's check.
inline constexpr std::string_view kFakePersonalKey = "vrel_fake_personal_key_0001";

// Serves the service as the fallback of `server`, so that a test's own route for a path wins;
// `prefix` is the path of the API base (vrel_base_url is then server.url(prefix)).
void serve_fake_backlog(FakeHttpServer& server, std::string key = std::string(kFakePersonalKey),
                        std::string prefix = "/app");

}  // namespace brindle::fakes
