/*
 * Turns a saved board into the answer a client draws: the board's scope picks projects, their
 * workflows give the stages, the layout groups those stages into columns, and each ticket lands in
 * the columns that list its stage id. Done tickets are filtered by the board's preference and open
 * ones cut to a limit before the columns are filled, so the counts depend on that order. Nothing
 * is kept between calls and the organisation is only read.
 */
#include "fakes/fake_saved_boards.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <tuple>

namespace brindle::fakes {
namespace {

// The order here is the order of the columns: the category layout walks the table, and
// category_rank sorts the by_stage layout by its index. Moving an entry moves columns in both.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kCategories = {{
    {"backlog", "Backlog"},
    {"on_hold", "On Hold"},
    {"todo", "To Do"},
    {"in_progress", "In Progress"},
    {"blocked", "Blocked"},
    {"review", "Review"},
    {"done", "Done"},
}};

// Index in kCategories, so "backlog" is 0 and "done" is 6; a category not in the table gets 7 and
// sorts after Done.
long category_rank(const Record& category) {
  auto found = std::ranges::find(kCategories, category.get<std::string>(),
                                 [](const auto& entry) { return std::string(entry.first); });
  return found - kCategories.begin();
}

// The scope is a union: programs [1] with projects [7] gives every project of program 1 and
// project 7 as well. Both lists empty means the whole organisation, not nothing.
std::set<long> scope_projects(const DemoOrg& org, const Record& scope) {
  const Record& programs = scope["programs"];
  const Record& projects = scope["projects"];
  bool whole_org = programs.empty() && projects.empty();
  std::set<long> ids;
  for (const auto& program : org.programs) {
    bool whole_program = std::ranges::find(programs, program["id"]) != programs.end();
    for (const auto& project : program["projects"]) {
      if (whole_org || whole_program ||
          std::ranges::find(projects, project["id"]) != projects.end())
        ids.insert(project["id"].get<long>());
    }
  }
  return ids;
}

// The stages of the scope's workflows, each with its project, in board order.
Record scope_stages(const DemoOrg& org, const std::set<long>& projects) {
  Record stages = Record::array();
  for (const auto& workflow : org.workflows) {
    long project = workflow["project"];
    if (!projects.contains(project)) continue;
    for (const auto& stage : org.stages) {
      if (stage["workflow"] != workflow["id"]) continue;
      Record listed = {{"id", stage["id"]},
                       {"name", stage["name"]},
                       {"category", stage["category"]},
                       {"position", stage["position"]},
                       {"workflow", stage["workflow"]},
                       {"project", project}};
      stages.push_back(std::move(listed));
    }
  }
  return stages;
}

// The category is null for custom and unmapped columns. The members "done", "count" and "tickets"
// are added later, once the column's stages are known.
Record column(std::string id, Record name, std::string kind, Record category, Record categories,
              Record stages) {
  return {{"id", std::move(id)},
          {"name", std::move(name)},
          {"kind", std::move(kind)},
          {"category", std::move(category)},
          {"categories", std::move(categories)},
          {"stages", std::move(stages)}};
}

// Keeps the order of `stages`, and gives ids alone, since tickets are matched to columns by stage
// id.
Record stage_ids(const Record& stages, auto take) {
  Record ids = Record::array();
  for (const auto& stage : stages) {
    if (take(stage)) ids.push_back(stage["id"]);
  }
  return ids;
}

// Any layout other than "custom" and "by_stage" falls to one column per category, empty ones
// included.
Record layout_columns(const Record& board, const Record& stages) {
  Record columns = Record::array();
  std::string layout = board["layout"];
  if (layout == "custom") {
    std::set<long> taken;
    for (const auto& custom : board["columns"]) {
      // A stage belongs when it is listed itself or its category is. Two custom columns may both
      // claim a stage, and its tickets then show in both; `taken` just decides what is left for
      // Unmapped.
      Record ids = stage_ids(stages, [&](const Record& stage) {
        const Record& categories = custom["categories"];
        return std::ranges::find(custom["stages"], stage["id"]) != custom["stages"].end() ||
               std::ranges::find(categories, stage["category"]) != categories.end();
      });
      for (const auto& id : ids) taken.insert(id.get<long>());
      columns.push_back(
          column(custom["id"], custom["name"], "custom", nullptr, custom["categories"], ids));
    }
    Record rest =
        stage_ids(stages, [&](const Record& stage) { return !taken.contains(stage["id"]); });
    if (!rest.empty())
      columns.push_back(column("unmapped", "Unmapped", "unmapped", nullptr, Record::array(), rest));
  } else if (layout == "by_stage") {
    std::vector<std::tuple<long, long, std::string, std::string>> groups;
    for (const auto& stage : stages)
      groups.emplace_back(category_rank(stage["category"]), stage["position"], stage["name"],
                          stage["category"]);
    // Sorted by category rank, then position, then name, so the first of several equal stages
    // fixes where their shared column stands.
    std::ranges::sort(groups);
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& [rank, position, name, category] : groups) {
      // Stages of different workflows with the same name and category share a column: "Review" at
      // positions 2 and 4 gives one column, placed by the 2.
      if (!seen.insert({name, category}).second) continue;
      Record ids = stage_ids(
          stages, [&](const Record& s) { return s["name"] == name && s["category"] == category; });
      columns.push_back(column("s" + std::to_string(columns.size() + 1), name, "stage", category,
                               Record::array(), ids));
    }
  } else {
    for (const auto& [category, label] : kCategories) {
      Record ids =
          stage_ids(stages, [&](const Record& stage) { return stage["category"] == category; });
      columns.push_back(column(std::string(category), std::string(label), "category",
                               std::string(category), Record::array({std::string(category)}), ids));
    }
  }
  for (auto& c : columns) {
    // The empty check is needed because all_of is true for no stages. One stage of another
    // category is enough to make the column not done. The lookup finds its stage, as the ids were
    // taken from this same list.
    c["done"] = !c["stages"].empty() && std::ranges::all_of(c["stages"], [&](const Record& id) {
      auto stage = std::ranges::find(stages, id, [](const Record& s) { return s["id"]; });
      return (*stage)["category"] == "done";
    });
  }
  return columns;
}

// A done ticket is on the board unless Done is hidden or it was finished before the board's
// window of days.
bool done_shown(const Record& ticket, const Record& board, std::chrono::sys_seconds now) {
  // Hiding Done wins over the window of days.
  if (board["hide_done"] == true) return false;
  if (board["done_days"].is_null()) return true;
  auto since = now - std::chrono::days(board["done_days"].get<long>());
  // Compared as text, so updated_at must have the form iso_time writes. A ticket updated exactly
  // at the start of the window is still shown.
  return ticket["updated_at"].get<std::string>() >= iso_time(since);
}

// The most urgent first, then the newest.
bool more_urgent(const Record* a, const Record* b) {
  // A lower priority number is more urgent. The times are swapped between the sides to put the
  // later one first when priorities are equal.
  return std::tuple((*a)["priority"].get<long>(), (*b)["updated_at"].get<std::string>()) <
         std::tuple((*b)["priority"].get<long>(), (*a)["updated_at"].get<std::string>());
}

bool holds(const Record& ids, const Record& id) { return std::ranges::find(ids, id) != ids.end(); }

// Keeps the order of `tickets`, so each column inherits the sort made before the call. The
// pointers lead into the organisation's tickets, which must not change while they are in use.
std::vector<const Record*> in_stages(const std::vector<const Record*>& tickets,
                                     const Record& stages) {
  std::vector<const Record*> found;
  for (const auto* ticket : tickets) {
    if (holds(stages, (*ticket)["stage"])) found.push_back(ticket);
  }
  return found;
}

}  // namespace

Record saved_board_cards(const DemoOrg& org, const Record& board, std::chrono::sys_seconds now,
                         long limit) {
  Record stages = scope_stages(org, scope_projects(org, board["scope"]));
  Record columns = layout_columns(board, stages);
  Record stage_list = stage_ids(stages, [](const Record&) { return true; });
  std::vector<const Record*> open, shown, left_out_done;
  for (const auto& ticket : org.tickets) {
    // Archived tickets and those outside the scope are left out of the hidden count too.
    if (ticket["archived"] == true || !holds(stage_list, ticket["stage"])) continue;
    if (!is_done(ticket))
      open.push_back(&ticket);
    else if (done_shown(ticket, board, now))
      shown.push_back(&ticket);
    else
      left_out_done.push_back(&ticket);
  }
  // Open tickets compete for the board's places; the rest are counted, not shown.
  std::ranges::sort(open, more_urgent);
  auto open_shown = std::min<std::size_t>(open.size(), static_cast<std::size_t>(limit));
  // Done tickets take none of the limited places: with a limit of 200, 230 open, 12 done shown and
  // 5 done left out, total is 212 and hidden is 30 + 5 = 35.
  shown.insert(shown.end(), open.begin(), open.begin() + static_cast<long>(open_shown));
  // The done tickets came first in the list, so it is sorted again to mix them with the open ones.
  std::ranges::sort(shown, more_urgent);
  long hidden = static_cast<long>(open.size() - open_shown + left_out_done.size());

  for (auto& c : columns) {
    Record tickets = Record::array();
    for (const auto* ticket : in_stages(shown, c["stages"])) tickets.push_back(*ticket);
    // A hidden Done column still tells how many tickets it holds.
    bool strip = c["done"] == true && board["hide_done"] == true;
    // With hide_done set, done_shown refuses every done ticket, so left_out_done has them all.
    // Without it the count is the cards listed, and done tickets older than the window appear in
    // "hidden" alone. The size must be read before `tickets` is moved away below.
    c["count"] = strip ? in_stages(left_out_done, c["stages"]).size() : tickets.size();
    c["tickets"] = std::move(tickets);
  }
  return {{"columns", std::move(columns)},
          {"stages", std::move(stages)},
          {"hidden", hidden},
          {"total", shown.size()},
          {"limit", limit},
          {"hide_done", board["hide_done"]},
          {"done_days", board["done_days"]},
          {"layout", board["layout"]}};
}

}  // namespace brindle::fakes
