#pragma once
// The fake backlog's writes of tickets, programs, projects and saved boards over the demo
// organisation, with the service's 400 answers ({field: [text]}) for what it refuses. Each
// changes nothing when it refuses.

#include <chrono>
#include <vector>

#include "fakes/demo_org.hpp"

namespace brindle::fakes {

struct WriteRequest {
  const Record& body;
  const std::vector<long>& ids;  // the path's "{id}" segments
  std::chrono::sys_seconds now;
};

struct WriteAnswer {
  unsigned status;
  Record body;  // null for an answer without a body
};

// POST tickets/: a ticket with its key and a "created" change event by the signed-in person.
WriteAnswer create_ticket(DemoOrg& org, const WriteRequest& request);
// POST programs/ and PATCH programs/{id}/.
WriteAnswer create_program(DemoOrg& org, const WriteRequest& request);
WriteAnswer edit_program(DemoOrg& org, const WriteRequest& request);
// POST programs/{id}/projects/create/: the project with one workflow, its board and four
// stages (Backlog, In Progress, Review, Done); answers {project_id, board_id, workflow_id}.
WriteAnswer create_project(DemoOrg& org, const WriteRequest& request);
// PATCH projects/{id}/.
WriteAnswer edit_project(DemoOrg& org, const WriteRequest& request);
// POST saved-boards/, PATCH and DELETE saved-boards/{id}/; names are unique in any case.
WriteAnswer create_saved_board(DemoOrg& org, const WriteRequest& request);
WriteAnswer edit_saved_board(DemoOrg& org, const WriteRequest& request);
WriteAnswer remove_saved_board(DemoOrg& org, const WriteRequest& request);

}  // namespace brindle::fakes
