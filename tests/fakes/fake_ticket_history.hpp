#pragma once
// What the ticket panel reads beside the ticket, for the fake backlog service (fake_backlog.hpp):
// a ticket's comments (a few seeded on demo tickets, then those posted), its activity (its
// change events and a "commented" entry per comment) and a workflow's stages.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/demo_org.hpp"

namespace brindle::fakes {

class TicketHistory {
 public:
  // With the seeded comments, dated before `now`.
  TicketHistory(const DemoOrg& org, std::chrono::sys_seconds now);

  // Keeps a comment of the signed-in person; the comment as the service lists it.
  Record add_comment(const DemoOrg& org, long task, std::string body, std::chrono::sys_seconds at);

  // [{id, task, created_at, author_name, body}], oldest first.
  Record comments(long task) const;

  // [{id, created_at, verb, actor_name, from_value, to_value, summary, data}], oldest first.
  Record activity(const DemoOrg& org, long task) const;

 private:
  std::vector<Record> comments_;  // id i at i - 1
};

// What a change of `field` replaces on `ticket`, as its change event's from_value.
Record value_before(const DemoOrg& org, const Record& ticket, std::string_view field);

// The stages of the workflow, or every stage without one.
Record workflow_stages(const DemoOrg& org, std::optional<long> workflow);

}  // namespace brindle::fakes
