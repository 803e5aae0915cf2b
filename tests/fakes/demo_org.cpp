/*
 * Builds a small invented organisation as JSON records: people, programs with their projects,
 * workflows, stages, labels, tickets, boards and a history of events. Fixed tables hold the raw
 * rows, and the functions after them turn rows into records, with times worked out backwards from
 * the moment the caller passes in. demo_org fills the parts in dependency order, since a ticket
 * looks up its project, stage, assignee and labels in what is already there. The set_ methods of
 * DemoOrg write an id together with the fields derived from it, so a change to a ticket should go
 * through them.
 */
#include "fakes/demo_org.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>

namespace brindle::fakes {
namespace {

using namespace std::chrono_literals;
using std::chrono::days;
using std::chrono::sys_seconds;

// Stands for an empty due date in the rows below.
constexpr std::optional<int> no_due = std::nullopt;

struct PersonRow {
  long id;
  const char* display_name;
  const char* first_name;
  const char* last_name;
  const char* username;
};

// The first is the signed-in person. Jo Kim has no display name, so views fall back to others.
constexpr PersonRow kPeople[] = {
    {1, "Robin Ash", "Robin", "Ash", "robin"},
    {2, "Sam Okafor", "Sam", "Okafor", "sam"},
    {3, "Priya Nair", "Priya", "Nair", "priya"},
    {4, "", "Jo", "Kim", "jkim"},
};

struct ProgramRow {
  long id;
  const char* key;
  const char* name;
  const char* description;
};

// The key becomes the prefix of ticket keys, and the id is what ProjectRow::program refers to.
constexpr ProgramRow kPrograms[] = {
    {1, "HBR", "Harbour", "The mobile app and the payments behind it."},
    {2, "LNT", "Lantern", "The public website and the data it runs on."},
};

struct ProjectRow {
  long id;
  long program;
  const char* name;
  // Counts from 0 within the program, not across all projects.
  int position;
};

constexpr ProjectRow kProjects[] = {
    {1, 1, "Mobile app", 0},
    {2, 1, "Payments", 1},
    {3, 2, "Website", 0},
    {4, 2, "Data pipeline", 1},
};

// Every project's workflow has one stage of each category, in board order; project p's
// workflow and board are p, its stages 10 * p + 1 onwards.
struct StageRow {
  const char* category;
  const char* name;
};

// The order carries meaning: a row's index gives both the stage's id and its position on the
// board. Inserting a row shifts the ids after it, and more than ten rows would run into the ids of
// the next project, since project 1 starts at 11 and project 2 at 21.
constexpr StageRow kStages[] = {
    {"backlog", "Backlog"}, {"todo", "To do"},      {"in_progress", "In progress"},
    {"review", "Review"},   {"blocked", "Blocked"}, {"on_hold", "On hold"},
    {"done", "Done"},
};

// Turns a category into the stage's id through its index in kStages. For project 2 and "review"
// the index is 3, so the id is 10 * 2 + 1 + 3 = 24. The category must be one of the table's,
// because callers look the id up and use the stage at once.
long stage_id(long project, std::string_view category) {
  auto row = std::ranges::find(kStages, category, &StageRow::category);
  return 10 * project + 1 + (row - std::begin(kStages));
}

struct LabelRow {
  long id;
  const char* name;
  const char* color;
};

constexpr LabelRow kLabels[] = {
    {1, "bug", "#e5484d"},
    {2, "customer", "#3e63dd"},
    {3, "tech-debt", "#8e4ec6"},
};

// The last two fields have defaults, so a table row can stop after done_ago.
struct TicketRow {
  long id;  // also the number of its key
  long project;
  const char* category;
  const char* title;
  long assignee;  // 0: nobody
  int priority;
  // A negative number lies in the past and makes an open ticket overdue. Zero is due today, which
  // does not count as overdue.
  std::optional<int> due_in;  // days from today
  std::vector<long> labels;
  long parent;   // 0: none
  // Read for done tickets alone; the others get their time of change from their id.
  int done_ago;  // days since a done ticket was done
  bool archived = false;
  long stage = 0;  // 0: the project's stage of the category
};

// id, project, category, title, assignee, priority, due in days, labels, parent, done days ago
const TicketRow kTickets[] = {
    {1, 1, "in_progress", "Offline mode for the ticket list", 1, 2, 5, {2}, 0, 0},
    {2, 1, "review", "Cache the last synced backlog", 1, 2, no_due, {}, 1, 0},
    {3, 1, "todo", "Show a banner while offline", 3, 3, 10, {}, 1, 0},
    {4, 1, "blocked", "Push notifications on Android 14", 2, 1, -2, {1}, 0, 0},
    {5, 1, "backlog", "Dark mode for the login screen", 0, 4, no_due, {}, 0, 0},
    {6, 1, "on_hold", "Tablet layout", 0, 3, no_due, {}, 0, 0},
    {7, 1, "done", "Crash when rotating on the board view", 3, 1, no_due, {1}, 0, 0},
    {8, 1, "done", "Update the app icon", 2, 4, no_due, {}, 0, 5},
    {9, 1, "todo", "Login page broken on small screens", 0, 1, -1, {1, 2}, 0, 0},
    {10, 1, "in_progress", "Swipe between stages", 4, 3, no_due, {}, 0, 0},
    {11, 2, "in_progress", "Refunds through the card provider", 2, 2, 3, {2}, 0, 0},
    {12, 2, "todo", "Invoice PDF footer shows the old address", 1, 3, no_due, {1, 2}, 0, 0},
    {13, 2, "review", "Retry failed webhooks", 3, 2, no_due, {3}, 0, 0},
    {14, 2, "backlog", "Split the billing module", 0, 4, no_due, {3}, 0, 0},
    {15, 2, "blocked", "VAT numbers for EU customers", 1, 1, -5, {2}, 0, 0},
    {16, 2, "done", "Currency rounding in reports", 3, 2, no_due, {1}, 0, 2},
    {17, 2, "done", "Remove the legacy payment form", 1, 3, no_due, {3}, 0, 10},
    {18, 2, "on_hold", "Apple Pay", 0, 3, no_due, {}, 0, 0},
    {19, 2, "todo", "Receipt emails in German", 4, 3, 14, {}, 0, 0},
    {20, 2, "backlog", "Old coupon engine", 0, 4, no_due, {}, 0, 0, true},
    {21, 3, "in_progress", "New pricing page", 1, 2, 2, {}, 0, 0},
    {22, 3, "todo", "Pricing page: comparison table", 3, 3, no_due, {}, 21, 0},
    {23, 3, "review", "Cookie banner text", 2, 3, no_due, {2}, 0, 0},
    {24, 3, "blocked", "Search results are empty for quoted words", 0, 1, -3, {1}, 0, 0},
    {25, 3, "backlog", "Blog tags", 0, 4, no_due, {}, 0, 0},
    {26, 3, "on_hold", "Translate the docs", 4, 4, no_due, {}, 0, 0},
    {27, 3, "done", "Fix broken links in the footer", 2, 3, no_due, {1}, 0, 1},
    {28, 3, "todo", "Speed up the home page", 0, 2, no_due, {3}, 0, 0},
    {29, 3, "in_progress", "Accessible colours for the charts", 4, 2, no_due, {}, 0, 0},
    {30, 3, "done", "Launch checklist", 1, 2, no_due, {}, 0, 30},
    {31, 4, "in_progress", "Nightly export to the warehouse", 3, 1, 0, {}, 0, 0},
    {32, 4, "todo", "Alert when the export is late", 1, 2, no_due, {}, 31, 0},
    {33, 4, "review", "Deduplicate customer rows", 4, 2, no_due, {1}, 0, 0},
    {34, 4, "backlog", "Move jobs to the new scheduler", 0, 3, no_due, {3}, 0, 0},
    {35, 4, "blocked", "Access to the billing database", 2, 2, -7, {}, 0, 0},
    {36, 4, "on_hold", "Streaming ingestion", 0, 4, no_due, {}, 0, 0},
    {37, 4, "done", "Schema for the events table", 3, 3, no_due, {}, 0, 4},
    {38, 4, "done", "Drop unused staging tables", 4, 4, no_due, {3}, 0, 0},
    {39, 4, "todo", "Document the export format", 0, 3, no_due, {2}, 0, 0},
    {40, 4, "in_progress", "Backfill last year's orders", 1, 2, 7, {}, 0, 0},
};

// Data pipeline holds every state a board can show: a second workflow, a Done stage with more
// tickets than a column shows, and In progress over its limit.
constexpr long kSecondWorkflow = 5;
// This workflow leaves out most categories, so views cannot count on seven stages in each.
constexpr StageRow kSecondStages[] = {
    {"backlog", "Reported"}, {"in_progress", "Fixing"}, {"done", "Fixed"}};
// The stages here get ids 91, 92 and 93, well above 47, the highest that stage_id gives for the
// four projects.
constexpr long kSecondStageBase = 91;
constexpr long kBusyProject = 4;

// Copies the fixed table and adds the tickets that fill the busy project. The additions give their
// project, and where needed their stage, by name instead of by number.
std::vector<TicketRow> ticket_rows() {
  static const char* const kDoneTitles[] = {"Rotate the export keys", "Tidy the job logs",
                                            "Index the orders table", "Retire the CSV importer",
                                            "Fix the timezone of timestamps"};
  std::vector<TicketRow> rows(std::begin(kTickets), std::end(kTickets));
  // With tickets 31 and 40 this makes three in progress, one more than the limit of 2 that
  // stages_record sets for this project.
  rows.push_back(
      {41, kBusyProject, "in_progress", "Partition the events table", 2, 2, no_due, {}, 0, 0});
  // The last value places the ticket in stage 91 of the second workflow. Without it the category
  // would lead to stage 41, the backlog of the project's first workflow.
  rows.push_back({42,
                  kBusyProject,
                  "backlog",
                  "Duplicate rows after a retry",
                  0,
                  2,
                  no_due,
                  {1},
                  0,
                  0,
                  false,
                  kSecondStageBase});
  // Sits in stage 92, so it does not add to the count of the first workflow's In progress stage.
  rows.push_back({43,
                  kBusyProject,
                  "in_progress",
                  "Null prices in the feed",
                  4,
                  1,
                  -1,
                  {1},
                  0,
                  0,
                  false,
                  kSecondStageBase + 1});
  // Adds ids 101 to 122. The five titles repeat in turn, and n / 2 finishes two tickets a day,
  // from 0 days ago for the first pair to 10 for the last.
  for (int n = 0; n < 22; ++n) {
    rows.push_back({101 + n,
                    kBusyProject,
                    "done",
                    kDoneTitles[n % std::size(kDoneTitles)],
                    0,
                    3,
                    no_due,
                    {},
                    0,
                    n / 2});
  }
  return rows;
}

// An explicit stage wins; 0 falls back to the category. Ticket 4, blocked in project 1, gets 10 +
// 1 + 4 = 15.
long stage_of(const TicketRow& row) {
  return row.stage ? row.stage : stage_id(row.project, row.category);
}

template <class Rows, class Build>
Record records_of(const Rows& rows, Build build) {
  // Starts as an array so that no rows would still give an empty list and not null.
  Record list = Record::array();
  for (const auto& row : rows) list.push_back(build(row));
  return list;
}

// An empty display name is kept as an empty string; person_name is where the fallback to other
// names happens.
Record person_record(const PersonRow& row) {
  return {{"id", row.id},
          {"display_name", row.display_name},
          {"first_name", row.first_name},
          {"last_name", row.last_name},
          {"email", std::string(row.username) + "@demo.test"},
          {"username", row.username}};
}

Record programs_record() {
  Record programs = Record::array();
  for (const auto& program : kPrograms) {
    Record projects = Record::array();
    for (const auto& project : kProjects) {
      // Projects are nested in their program's record, so each program picks its own from the flat
      // table.
      if (project.program != program.id) continue;
      projects.push_back({{"id", project.id},
                          {"name", project.name},
                          {"description", ""},
                          {"program", program.id},
                          {"position", project.position},
                          {"archived", false},
                          {"agent_workable", false}});
    }
    programs.push_back({{"id", program.id},
                        {"key", program.key},
                        {"name", program.name},
                        {"description", program.description},
                        {"archived", false},
                        {"projects", std::move(projects)}});
  }
  return programs;
}

Record stages_record() {
  Record stages = Record::array();
  for (const auto& project : kProjects) {
    for (const auto& row : kStages) {
      // The position is the id with its project's share taken off again: stage 24 of project 2
      // gives 24 - 20 - 1 = 3.
      Record stage = {{"id", stage_id(project.id, row.category)},
                      {"name", row.name},
                      {"category", row.category},
                      {"position", stage_id(project.id, row.category) - 10 * project.id - 1},
                      {"workflow", project.id}};
      // Compared as a string_view because == between two plain character pointers would compare
      // addresses, not text.
      bool in_progress = std::string_view(row.category) == "in_progress";
      // Project 1 has two tickets in this stage and so stays under its limit. A stage without a
      // limit has no wip_limit key at all, so readers must check for the key.
      if (project.id == 1 && in_progress) stage["wip_limit"] = 3;
      if (project.id == kBusyProject && in_progress) stage["wip_limit"] = 2;
      stages.push_back(std::move(stage));
    }
  }
  // Here the position counts up by itself and also gives the id, as these stages do not follow the
  // scheme of stage_id.
  for (long position = 0; const auto& row : kSecondStages) {
    stages.push_back({{"id", kSecondStageBase + position},
                      {"name", row.name},
                      {"category", row.category},
                      {"position", position},
                      {"workflow", kSecondWorkflow}});
    ++position;
  }
  return stages;
}

// The two boards differ in kind: the first has empty scope lists and no columns of its own, the
// second is limited to project 2 and groups stages by category into two custom columns. The
// project and category names used here must match the tables above.
Record saved_boards_record() {
  return Record::parse(R"([
    {"id": 1, "name": "Everything in motion", "scope": {"programs": [], "projects": []},
     "layout": "by_category", "columns": [], "hide_done": true, "done_days": null},
    {"id": 2, "name": "Payments triage", "scope": {"programs": [], "projects": [2]},
     "layout": "custom",
     "columns": [
       {"id": "doing", "name": "Doing", "stages": [], "categories": ["in_progress", "review"]},
       {"id": "stuck", "name": "Stuck", "stages": [], "categories": ["blocked", "on_hold"]}],
     "hide_done": false, "done_days": 7}
  ])");
}

// Payments hides its Done column; Website shows a week of it.
std::map<long, Record> board_prefs_record() {
  // Keyed by project id. Projects 1 and 4 have no entry, so a reader has to cope with a missing
  // one.
  return {{2, {{"hide_done", true}, {"done_days", nullptr}}},
          {3, {{"hide_done", false}, {"done_days", 7}}}};
}

// Data pipeline's many done tickets (ids from 101) all came in 40 days ago.
sys_seconds created_at(const TicketRow& row, sys_seconds now) {
  // Lower ids are older: ticket 1 was created 69 days and 9 hours ago, ticket 43 27 days and 9
  // hours ago. The formula would put ids above 70 in the future, which is why the block from 101
  // has a fixed age. Each ticket's creation must lie before its last change, so a larger done_ago
  // needs a check against this line.
  return now - days(row.id < 101 ? 70 - row.id : 40) - 9h;
}

sys_seconds updated_at(const TicketRow& row, sys_seconds now) {
  // For a done ticket this is also the time of completion, as ticket_record passes it to
  // set_stage.
  if (std::string_view(row.category) == "done") return now - days(row.done_ago) - 1h;
  // Spreads open tickets over the last five days, and the minutes keep their times apart: ticket
  // 12 changed 2 days and 12 minutes ago.
  return now - days(row.id % 5) - std::chrono::minutes(row.id);
}

// Needs an org whose today, people, programs, stages and labels are already filled. The lookups
// are dereferenced at once, so each row must name a project, stage and labels that exist.
Record ticket_record(const DemoOrg& org, const TicketRow& row, sys_seconds now) {
  const Record& project = *org.project(row.project);
  const Record& program = *org.program_of(row.project);
  // The number in the key is the ticket's id, which runs on across programs: the first ticket of
  // Lantern is LNT-21, not LNT-1.
  Record ticket = {
      {"id", row.id},
      {"key", program["key"].get<std::string>() + "-" + std::to_string(row.id)},
      {"title", row.title},
      {"description", ""},
      {"task_project_id", row.project},
      {"project_name", project["name"]},
      {"program_name", program["name"]},
      {"context",
       {{"program", {{"id", program["id"]}, {"key", program["key"]}, {"name", program["name"]}}}}},
      {"archived", row.archived},
      {"priority", row.priority},
      {"parent", row.parent == 0 ? Record(nullptr) : Record(row.parent)},
      {"position", row.id},
      {"created_at", iso_time(created_at(row, now))},
      {"updated_at", iso_time(updated_at(row, now))},
  };
  // Must come before set_due_date, which reads the stage's category to decide whether the ticket
  // is overdue. The time passed is that of the last change and not now, so completed_at lies in
  // the past for done tickets.
  org.set_stage(ticket, *org.stage(stage_of(row)), updated_at(row, now));
  // For assignee 0 the lookup finds nobody and gives null, which set_assignee takes as unassigned.
  org.set_assignee(ticket, org.person(row.assignee));
  org.set_labels(ticket, row.labels);
  org.set_due_date(ticket, row.due_in ? Record(iso_date(org.today + days(*row.due_in))) : nullptr);
  return ticket;
}

// Each ticket's creation, and its move to the stage it is in now (but the backlog, where it
// started), numbered in the order they happened.
std::vector<Record> history(const DemoOrg& org, const std::vector<TicketRow>& rows,
                            sys_seconds now) {
  // Holds a time and a pointer into rows, so that changes can be sorted before any record is
  // built. The pointers stay valid because rows is not altered here.
  struct Change {
    sys_seconds at;
    const TicketRow* row;
    bool created;
  };
  std::vector<Change> changes;
  for (const auto& row : rows) {
    changes.push_back({created_at(row, now), &row, true});
    if (std::string_view(row.category) != "backlog")
      changes.push_back({updated_at(row, now), &row, false});
  }
  // Sorts by time, then by ticket, then with the creation first, since false sorts before true.
  // The ticket id matters for the block from 101, whose tickets were all created at the same
  // moment.
  std::ranges::sort(changes, {}, [](const Change& change) {
    return std::tuple(change.at, change.row->id, !change.created);
  });
  std::vector<Record> events;
  for (const auto& change : changes) {
    const TicketRow& row = *change.row;
    // An unassigned ticket still needs someone who acted, so person 2 stands in.
    long actor = row.assignee == 0 ? 2 : row.assignee;
    // A creation records the title, a move the name of the stage reached, such as Fixing for
    // ticket 43.
    Record to_value = change.created ? Record(row.title) : (*org.stage(stage_of(row)))["name"];
    // The id is the place in the sorted list, counted from 1, so a higher id means the same time
    // or later.
    events.push_back({{"id", static_cast<long>(events.size()) + 1},
                      {"task", row.id},
                      {"verb", change.created ? "created" : "stage_changed"},
                      {"to_value", std::move(to_value)},
                      {"actor", actor},
                      {"at", iso_time(change.at)}});
  }
  return events;
}

// Returns a pointer into the list itself, or null when no item has the id. It is good for as long
// as the list is not changed.
const Record* find_by_id(const Record& list, long id) {
  auto found = std::ranges::find_if(list, [id](const Record& item) { return item["id"] == id; });
  return found == list.end() ? nullptr : &*found;
}

}  // namespace

std::string iso_time(sys_seconds time) {
  // Splits the time into a whole day and the rest, because the calendar date and the clock are
  // worked out separately.
  auto day = std::chrono::floor<days>(time);
  std::chrono::year_month_day date(day);
  std::chrono::hh_mm_ss clock(time - day);
  char text[64];
  // The casts fix the argument types to what the format expects, as the library's own count types
  // differ between platforms. The result looks like 2031-04-05T06:07:08Z.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), long(clock.hours().count()),
                long(clock.minutes().count()), static_cast<long long>(clock.seconds().count()));
  return text;
}

// The first ten characters are the date part, given a year of four digits.
std::string iso_date(std::chrono::sys_days day) { return iso_time(day).substr(0, 10); }

// Goes by the category and not the stage's name, so Fixed in the second workflow counts as done
// too. The ticket must already have a stage_category.
bool is_done(const Record& ticket) { return ticket["stage_category"] == "done"; }

// Tries the display name, then first and last name, then the username. Jo Kim has an empty display
// name and so comes out as "Jo Kim".
std::string person_name(const Record& person) {
  if (auto name = person["display_name"].get<std::string>(); !name.empty()) return name;
  auto name =
      person["first_name"].get<std::string>() + " " + person["last_name"].get<std::string>();
  // A single space means that both parts were empty.
  return name == " " ? person["username"].get<std::string>() : name;
}

// Null for an id that nobody has, including the 0 of unassigned tickets.
const Record* DemoOrg::person(long id) const {
  auto found = std::ranges::find_if(people, [id](const Record& p) { return p["id"] == id; });
  return found == people.end() ? nullptr : &*found;
}

const Record* DemoOrg::label(long id) const { return find_by_id(labels, id); }

const Record* DemoOrg::stage(long id) const { return find_by_id(stages, id); }

// Projects are stored inside their programs, so there is no flat list to search.
const Record* DemoOrg::project(long id) const {
  for (const auto& program : programs) {
    if (const Record* project = find_by_id(program["projects"], id)) return project;
  }
  return nullptr;
}

// as_const selects the const overload, without which this would call itself for ever. Casting
// const away is allowed because the object here is not const.
Record* DemoOrg::project(long id) { return const_cast<Record*>(std::as_const(*this).project(id)); }

// Takes a project's id and returns the program around it, not the program with that id.
const Record* DemoOrg::program_of(long project) const {
  for (const auto& program : programs) {
    if (find_by_id(program["projects"], project)) return &program;
  }
  return nullptr;
}

// The pointer is to the stored ticket, so changes through it stay. Do not keep it while tickets
// are added or removed.
Record* DemoOrg::ticket(long id) {
  auto found = std::ranges::find_if(tickets, [id](const Record& t) { return t["id"] == id; });
  return found == tickets.end() ? nullptr : &*found;
}

void DemoOrg::set_stage(Record& ticket, const Record& stage, sys_seconds now) const {
  // Read before the stage is overwritten below. A ticket still being built has no category yet and
  // counts as not done.
  bool was_done = ticket.contains("stage_category") && is_done(ticket);
  ticket["stage"] = stage["id"];
  ticket["stage_name"] = stage["name"];
  ticket["stage_category"] = stage["category"];
  ticket["stage_workflow_id"] = stage["workflow"];
  // Leaving done clears the time of completion and entering it sets one. A move from one done
  // stage to another keeps the first time.
  if (!is_done(ticket)) {
    ticket["completed_at"] = nullptr;
  } else if (!was_done) {
    ticket["completed_at"] = iso_time(now);
  }
  // Whether a ticket is overdue depends on its being done, so the flag is worked out again: a late
  // ticket stops being overdue when finished and is overdue again when reopened. A ticket under
  // construction has no due date yet and skips this.
  if (ticket.contains("due_date")) set_due_date(ticket, ticket["due_date"]);
}

// The id and the detail change together, so both are null for nobody. The detail is a copy of four
// fields and does not follow later changes to the person.
void DemoOrg::set_assignee(Record& ticket, const Record* person) const {
  ticket["assignee"] = person ? (*person)["id"] : Record(nullptr);
  if (!person) {
    ticket["assignee_detail"] = nullptr;
    return;
  }
  ticket["assignee_detail"] = {{"id", (*person)["id"]},
                               {"display_name", (*person)["display_name"]},
                               {"email", (*person)["email"]},
                               {"username", (*person)["username"]}};
}

void DemoOrg::set_labels(Record& ticket, const std::vector<long>& ids) const {
  ticket["labels"] = ids;
  ticket["labels_detail"] = Record::array();
  // Each id must belong to a label of the organisation, as the lookup is dereferenced directly.
  // The details keep the order of the ids.
  for (long id : ids) ticket["labels_detail"].push_back(*label(id));
}

void DemoOrg::set_due_date(Record& ticket, Record due_date) const {
  // Dates in the form year, month, day sort as text in the order of time, so a string comparison
  // is enough. It is made before due_date is moved away. A null date is not overdue, and the
  // reference is the stored today, not the clock.
  bool overdue =
      due_date.is_string() && !is_done(ticket) && due_date.get<std::string>() < iso_date(today);
  ticket["due_date"] = std::move(due_date);
  ticket["is_overdue"] = overdue;
}

DemoOrg demo_org(sys_seconds now) {
  DemoOrg org;
  // Fixed once for the whole organisation, so due dates and overdue flags agree even if a test
  // runs past midnight.
  org.today = std::chrono::floor<days>(now);
  for (const auto& row : kPeople) org.people.push_back(person_record(row));
  // A copy, so the permissions added next do not appear in the list of people.
  org.me = org.people.front();
  org.me["quibb_permissions"] = {"vrel:access", "vrel:manage"};
  org.programs = programs_record();
  // The project's id also serves as the id of its workflow and its board.
  org.workflows = records_of(kProjects, [](const ProjectRow& project) {
    return Record{{"id", project.id}, {"board", project.id}, {"project", project.id}};
  });
  // Shares board and project with workflow 4, which gives that project two workflows.
  org.workflows.push_back(
      {{"id", kSecondWorkflow}, {"board", kBusyProject}, {"project", kBusyProject}});
  org.stages = stages_record();
  org.labels = records_of(kLabels, [](const LabelRow& row) {
    return Record{{"id", row.id}, {"name", row.name}, {"color", row.color}};
  });
  // Kept in a variable because the tickets and the history must come from the same rows. People,
  // programs, stages and labels have to be in place by now, since ticket_record looks them up.
  const std::vector<TicketRow> rows = ticket_rows();
  for (const auto& row : rows) org.tickets.push_back(ticket_record(org, row, now));
  org.saved_boards = saved_boards_record();
  org.board_prefs = board_prefs_record();
  org.events = history(org, rows, now);
  return org;
}

}  // namespace brindle::fakes
