/*
 * Keeps the comments on tickets in memory and answers a ticket's activity by merging them with the
 * organisation's change events. Both sources are brought to one entry shape and sorted by time,
 * oldest first. Comments live here while events stay in the organisation, so each activity call
 * reads the events as they are at that moment.
 */
#include "fakes/fake_ticket_history.hpp"

#include <algorithm>
#include <utility>

namespace brindle::fakes {
namespace {

using std::chrono::hours;
using std::chrono::sys_seconds;

// A comment's "commented" entry takes its id from here on, clear of the change events' ids.
constexpr long kCommentEntryIds = 1'000'000;

// The age is in hours before the start time given to the constructor, so the seeded comments keep
// their distance from it whenever the fake runs.
struct SeededComment {
  long task;
  long author;
  int hours_ago;
  const char* body;
};

// The row order sets the ids 1 to 3, and comments() lists in that order, so a ticket's rows go
// from oldest to newest.
constexpr SeededComment kSeeded[] = {
    {2, 2, 26, "The cache should survive an app update: is the old format still read?"},
    {2, 1, 20, "Yes: the cache is versioned, and an unknown version is dropped and synced again."},
    {1, 3, 8, "Which edits are queued while offline? Moves only, or comments too?"},
};

// One shape for events and comments; "summary" and "data" are null in both.
Record activity_entry(long id, std::string created_at, std::string verb, Record actor_name,
                      Record from_value, Record to_value) {
  return {{"id", id},
          {"created_at", std::move(created_at)},
          {"verb", std::move(verb)},
          {"actor_name", std::move(actor_name)},
          {"from_value", std::move(from_value)},
          {"to_value", std::move(to_value)},
          {"summary", nullptr},
          {"data", nullptr}};
}

// Null when the id is not a whole number, such as a null assignee, or when no person is found for
// it.
Record name_of(const DemoOrg& org, const Record& person_id) {
  const Record* person =
      person_id.is_number_integer() ? org.person(person_id.get<long>()) : nullptr;
  return person ? Record(person_name(*person)) : Record(nullptr);
}

}  // namespace

TicketHistory::TicketHistory(const DemoOrg& org, sys_seconds now) {
  for (const auto& seeded : kSeeded) {
    // The id is the count before the insert plus one, which stays unique as long as comments are
    // never removed.
    comments_.push_back({{"id", static_cast<long>(comments_.size()) + 1},
                         {"task", seeded.task},
                         {"created_at", iso_time(now - hours(seeded.hours_ago))},
                         {"author", seeded.author},
                         {"author_name", name_of(org, seeded.author)},
                         {"body", seeded.body}});
  }
}

// The author is the organisation's own user, whoever the ticket belongs to.
Record TicketHistory::add_comment(const DemoOrg& org, long task, std::string body, sys_seconds at) {
  comments_.push_back({{"id", static_cast<long>(comments_.size()) + 1},
                       {"task", task},
                       {"created_at", iso_time(at)},
                       {"author", org.me["id"]},
                       {"author_name", person_name(org.me)},
                       {"body", std::move(body)}});
  return comments_.back();
}

Record TicketHistory::comments(long task) const {
  Record list = Record::array();
  for (const auto& comment : comments_) {
    if (comment["task"] == task) list.push_back(comment);
  }
  return list;
}

Record TicketHistory::activity(const DemoOrg& org, long task) const {
  std::vector<Record> entries;
  for (const auto& event : org.events) {
    if (event["task"] != task) continue;
    // An event may lack "from_value", which becomes null, but it must have "to_value".
    entries.push_back(activity_entry(event["id"].get<long>(), event["at"].get<std::string>(),
                                     event["verb"].get<std::string>(), name_of(org, event["actor"]),
                                     event.value("from_value", Record(nullptr)),
                                     event["to_value"]));
  }
  for (const auto& comment : comments_) {
    if (comment["task"] != task) continue;
    // Comment 3 becomes entry 1000003. In a tie on time, an event with an id below that range
    // comes before the comment.
    entries.push_back(activity_entry(kCommentEntryIds + comment["id"].get<long>(),
                                     comment["created_at"].get<std::string>(), "commented",
                                     comment["author_name"], nullptr, comment["body"]));
  }
  // Times are ISO texts of one form, so they order as text; a tie keeps the id order.
  std::ranges::stable_sort(entries, {}, [](const Record& entry) {
    return std::pair(entry["created_at"].get<std::string>(), entry["id"].get<long>());
  });
  return Record(std::move(entries));
}

// Call it before the ticket is changed, as it reads the current value. Stage and assignee are
// answered as names rather than ids, and a member the ticket lacks as null.
Record value_before(const DemoOrg& org, const Record& ticket, std::string_view field) {
  if (field == "stage") return ticket["stage_name"];
  if (field == "assignee") return name_of(org, ticket["assignee"]);
  auto member = ticket.find(std::string(field));
  return member == ticket.end() ? Record(nullptr) : *member;
}

// Without a workflow, the stages of all workflows; an unknown one gives an empty array.
Record workflow_stages(const DemoOrg& org, std::optional<long> workflow) {
  Record list = Record::array();
  for (const auto& stage : org.stages) {
    if (!workflow || stage["workflow"] == *workflow) list.push_back(stage);
  }
  return list;
}

}  // namespace brindle::fakes
