#pragma once
// A small organisation to exercise the backlog views on: two programs (HBR and LNT) of two
// projects each, one workflow per project with a stage of every category (Data pipeline has a
// second, short one, an In progress over its limit and 24 done tickets), 65 tickets, three
// labels, four people (the first is the signed-in one, a manager), two saved boards, board
// preferences and a history of changes. Dates are relative to the moment it is built, so that
// due dates and "done this week" keep their meaning.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle::fakes {

using Record = nlohmann::ordered_json;

struct DemoOrg {
  std::chrono::sys_days today;
  Record me;                           // the signed-in person, with quibb_permissions
  std::vector<Record> people;          // every person, the signed-in one first
  Record programs;                     // each with its projects
  Record workflows;                    // {id, board, project}
  Record stages;                       // {id, name, category, position, workflow, wip_limit?}
  std::vector<Record> tickets;         // archived ones too, by id
  Record labels;                       // {id, name, color}
  Record saved_boards;                 // as the service lists them
  std::map<long, Record> board_prefs;  // by project id; absent means the default
  std::vector<Record> events;          // the change feed, ids growing with time

  const Record* person(long id) const;
  const Record* label(long id) const;
  const Record* stage(long id) const;
  const Record* project(long id) const;
  Record* project(long id);  // the same, to change it
  const Record* program_of(long project) const;
  Record* ticket(long id);

  // The ticket's members that follow from its stage (completed_at set at `now` on entering a
  // done stage), its assignee, its labels or its due date.
  void set_stage(Record& ticket, const Record& stage, std::chrono::sys_seconds now) const;
  void set_assignee(Record& ticket, const Record* person) const;
  void set_labels(Record& ticket, const std::vector<long>& labels) const;
  void set_due_date(Record& ticket, Record due_date) const;
};

// The organisation as it stands at `now`.
DemoOrg demo_org(std::chrono::sys_seconds now);

// "YYYY-MM-DDTHH:MM:SSZ" and "YYYY-MM-DD", in UTC.
std::string iso_time(std::chrono::sys_seconds time);
std::string iso_date(std::chrono::sys_days day);

// Whether a ticket's stage is of the "done" category.
bool is_done(const Record& ticket);

// The name a person goes by: the display name, else first and last name, else the user name.
std::string person_name(const Record& person);

}  // namespace brindle::fakes
