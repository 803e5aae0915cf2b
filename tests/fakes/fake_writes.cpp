/*
 * Answers the backlog's writes on tickets, programs, projects and saved boards by checking a
 * request and then changing the DemoOrg. Helpers hand back either a value or a finished refusal,
 * and each write returns the first refusal it meets. New records are built locally and edits are
 * made on a copy, so the organisation's lists change after the checks have passed. Ids come from
 * the records already stored, so an id has to be computed before its record is appended. Edits,
 * removals and create_project find their target through the request's first id, which the caller
 * must supply.
 */
#include "fakes/fake_writes.hpp"

#include <algorithm>
#include <cctype>
#include <expected>
#include <regex>
#include <string>
#include <string_view>

#include "fakes/fake_replies.hpp"

namespace brindle::fakes {
namespace {

using Refusal = std::unexpected<WriteAnswer>;

// The refusal for one field: status 400, with the field's name as the key and the text in a list.
WriteAnswer field_error(std::string_view field, std::string_view text) {
  return {400, {{std::string(field), {text}}}};
}

WriteAnswer not_found() { return {404, {{"detail", "Not found."}}}; }

const std::string_view kBlank = "This field may not be blank.";
const std::string_view kNoSuchObject = "Invalid pk - object does not exist.";

// The text of a member; "" when it is absent, null or not a text.
std::string text_in(const Record& body, std::string_view field) {
  auto found = body.find(std::string(field));
  return found != body.end() && found->is_string() ? found->get<std::string>() : "";
}

// The trimmed text of a member that must not be blank.
std::expected<std::string, WriteAnswer> name_in(const Record& body, std::string_view field) {
  // A missing, null or non-text member reads as "" and is therefore refused as blank as well.
  std::string name = trimmed(text_in(body, field));
  if (name.empty()) return Refusal(field_error(field, kBlank));
  return name;
}

// One more than the largest `member` of the records of `list`.
long next_id(const auto& list, std::string_view member = "id") {
  // Starting at 0 makes the first id of an empty list 1. Ids 1, 2 and 5 give 6; gaps are not
  // filled.
  long largest = 0;
  for (const auto& item : list)
    largest = std::max(largest, item[std::string(member)].template get<long>());
  return largest + 1;
}

// Points at the stored program, so that callers can change it in place; null when no program has
// the id.
Record* program_by_id(DemoOrg& org, long id) {
  for (auto& program : org.programs) {
    if (program["id"] == id) return &program;
  }
  return nullptr;
}

// Copies the members of `body` that an edit may change onto `record`; a name must not be blank.
std::expected<Record, WriteAnswer> edited(Record record, const Record& body,
                                          std::initializer_list<std::string_view> fields) {
  // Absent members keep their value, and members of the body outside `fields` are ignored. As
  // `record` is a copy, a refusal leaves the stored one as it was.
  for (std::string_view field : fields) {
    auto found = body.find(std::string(field));
    if (found == body.end()) continue;
    if (field == "name") {
      auto name = name_in(body, "name");
      if (!name) return Refusal(name.error());
      record["name"] = *name;
    } else {
      record[std::string(field)] = *found;
    }
  }
  return record;
}

// A key from the name's initials, else its first three letters (P without any); made unique
// with a number.
std::string key_from_name(const DemoOrg& org, const std::string& name) {
  // Initials are the letters that start a word; `letters` gathers all letters in capitals for
  // names with fewer than two initials.
  std::string initials;
  std::string letters;
  bool word_start = true;
  // The unsigned type matters: std::isalpha and its kin are undefined for negative values, which
  // bytes of non-ASCII text can be in a plain char.
  for (unsigned char c : name) {
    if (std::isalpha(c)) {
      letters += static_cast<char>(std::toupper(c));
      if (word_start) initials += letters.back();
    }
    // A digit continues a word, so the letter after it is no initial. "3D Maps" has the single
    // initial M and falls back to its letters, giving "DMA".
    word_start = !std::isalnum(c);
  }
  // "Customer Portal" gives "CP" and "Harbour" gives "HAR". Eight initials with a number of one or
  // two digits still fit the ten characters program_key accepts.
  std::string key = initials.size() >= 2 ? initials.substr(0, 8) : letters.substr(0, 3);
  if (key.empty()) key = "P";
  auto taken = [&](const std::string& candidate) {
    return std::ranges::any_of(org.programs,
                               [&](const Record& p) { return p["key"] == candidate; });
  };
  std::string unique = key;
  // Numbering starts at 2: when "CP" is taken, "CP2" is tried, then "CP3".
  for (int n = 2; taken(unique); ++n) unique = key + std::to_string(n);
  return unique;
}

// An absent, null or empty key is derived from the name and made unique. A key that was sent is
// never altered: it is used as it stands or refused.
std::expected<std::string, WriteAnswer> program_key(const DemoOrg& org, const Record& body,
                                                    const std::string& name) {
  auto found = body.find("key");
  if (found == body.end() || found->is_null() || *found == "") return key_from_name(org, name);
  // One to ten characters. Being static, the pattern is compiled once and not at each call.
  static const std::regex shape("[A-Z][A-Z0-9]{0,9}");
  // A key that is not a text becomes "" here, which the pattern then refuses.
  std::string key = found->is_string() ? found->get<std::string>() : "";
  if (!std::regex_match(key, shape)) {
    return Refusal(field_error("key", "Use capital letters and digits, starting with a letter."));
  }
  if (std::ranges::any_of(org.programs, [&](const Record& p) { return p["key"] == key; }))
    return Refusal(field_error("key", "A program with this key already exists."));
  return key;
}

// The stage a new ticket starts in: the one asked for when it is the project's, else the
// project's first stage that is not done.
std::expected<const Record*, WriteAnswer> starting_stage(const DemoOrg& org, const Record& body,
                                                         long project) {
  // A stage does not name its project; the link runs from the stage to its workflow and from there
  // to the project.
  auto of_project = [&](const Record& stage) {
    return std::ranges::any_of(org.workflows, [&](const Record& workflow) {
      return workflow["id"] == stage["workflow"] && workflow["project"] == project;
    });
  };
  auto asked = body.find("stage");
  // A stage that is present but null counts as asked for and is refused; the default applies when
  // the member is absent.
  if (asked != body.end()) {
    const Record* stage = asked->is_number_integer() ? org.stage(asked->get<long>()) : nullptr;
    if (!stage || !of_project(*stage)) return Refusal(field_error("stage", kNoSuchObject));
    return stage;
  }
  // First means first in org.stages; the "position" member is not consulted. create_project
  // appends its backlog stage first, so new tickets of such a project start there.
  for (const auto& stage : org.stages) {
    if (of_project(stage) && stage["category"] != "done") return &stage;
  }
  // Reached when the project has no stages or when all of them are in the category "done".
  return Refusal(field_error("stage", "This project has no open stage."));
}

// The optional members of a new ticket, checked and set on it.
std::expected<void, WriteAnswer> set_optional_members(DemoOrg& org, Record& ticket,
                                                      const Record& body) {
  // The ticket may be partly filled when a later member is refused, so the caller must drop it
  // then and must not have stored it yet.
  if (auto description = body.find("description"); description != body.end()) {
    if (!description->is_string())
      return Refusal(field_error("description", "Not a valid string."));
    ticket["description"] = *description;
  }
  if (auto priority = body.find("priority"); priority != body.end()) {
    // The type is tested first, so the range is compared on whole numbers: 4 passes, while 5, 2.5
    // and "3" are refused.
    if (!(priority->is_number_integer() && *priority >= 1 && *priority <= 4))
      return Refusal(field_error("priority", "Ensure this value is between 1 and 4."));
    ticket["priority"] = *priority;
  }
  const Record* assignee = nullptr;
  if (auto given = body.find("assignee"); given != body.end() && !given->is_null()) {
    assignee = given->is_number_integer() ? org.person(given->get<long>()) : nullptr;
    if (!assignee) return Refusal(field_error("assignee", kNoSuchObject));
  }
  // Runs without an assignee too, passing null, as the calls for labels and the due date below run
  // with an empty list and a null date.
  org.set_assignee(ticket, assignee);
  std::vector<long> labels;
  if (auto given = body.find("labels"); given != body.end()) {
    for (const auto& label : *given) {
      if (!label.is_number_integer() || !org.label(label.get<long>()))
        return Refusal(field_error("labels", kNoSuchObject));
      labels.push_back(label.get<long>());
    }
  }
  org.set_labels(ticket, labels);
  Record due = nullptr;
  if (auto given = body.find("due_date"); given != body.end() && !given->is_null()) {
    if (!(given->is_string() && given->get<std::string>().size() == 10))
      return Refusal(field_error("due_date", "Date has wrong format. Use YYYY-MM-DD."));
    due = *given;
  }
  org.set_due_date(ticket, due);
  if (auto parent = body.find("parent"); parent != body.end() && !parent->is_null()) {
    // The parent must already be stored. The new ticket is not, so it cannot name itself.
    if (!parent->is_number_integer() || !org.ticket(parent->get<long>()))
      return Refusal(field_error("parent", kNoSuchObject));
    ticket["parent"] = *parent;
  }
  return {};
}

// The scope as stored: known ids only, both lists ascending.
std::expected<Record, WriteAnswer> board_scope(DemoOrg& org, const Record& body) {
  // An absent or null scope means two empty lists, and a missing list within a scope is empty as
  // well.
  Record scope = {{"programs", Record::array()}, {"projects", Record::array()}};
  auto given = body.find("scope");
  if (given == body.end() || given->is_null()) return scope;
  for (const char* kind : {"programs", "projects"}) {
    std::vector<long> ids;
    for (const auto& id : given->value(kind, Record::array())) {
      // The same number can be a program and a project, so each id is looked up among its own
      // kind.
      bool known = id.is_number_integer() &&
                   (std::string_view(kind) == "programs" ? program_by_id(org, id.get<long>())
                                                         : org.project(id.get<long>()));
      if (!known) return Refusal(field_error("scope", "Unknown program or project."));
      ids.push_back(id.get<long>());
    }
    // Sorting makes the stored scope independent of the order sent: [3, 1] is kept as [1, 3].
    // Repeated ids stay.
    std::ranges::sort(ids);
    scope[kind] = ids;
  }
  return scope;
}

// Names are compared without regard to case, so "Mine" clashes with "mine". `except` is the board
// being edited, which may keep its own name.
std::expected<void, WriteAnswer> unique_board_name(const DemoOrg& org, const std::string& name,
                                                   long except) {
  bool taken = std::ranges::any_of(org.saved_boards, [&](const Record& board) {
    return board["id"] != except && lower(board["name"].get<std::string>()) == lower(name);
  });
  if (taken) return Refusal(field_error("name", "You already have a board with this name."));
  return {};
}

Record* board_by_id(DemoOrg& org, long id) {
  for (auto& board : org.saved_boards) {
    if (board["id"] == id) return &board;
  }
  return nullptr;
}

}  // namespace

// Checks title, project, program and stage in that order, then builds the ticket and stores it
// together with its "created" event.
WriteAnswer create_ticket(DemoOrg& org, const WriteRequest& request) {
  const Record& body = request.body;
  auto title = name_in(body, "title");
  if (!title) return title.error();
  // A missing project becomes a null record, which the type test below turns into the same refusal
  // as an unknown id.
  auto project_id = body.value("project", Record());
  const Record* project =
      project_id.is_number_integer() ? org.project(project_id.get<long>()) : nullptr;
  if (!project) return field_error("project", kNoSuchObject);
  const Record& program = *org.program_of(project_id.get<long>());
  // The program is optional because the project already determines it; when sent, it has to agree.
  if (body.contains("program") && body["program"] != program["id"])
    return field_error("program", "The project is not in this program.");
  auto stage = starting_stage(org, body, project_id.get<long>());
  if (!stage) return stage.error();

  // One count serves all programs, and the key is built from it: ticket 12 in program "CP" is
  // "CP-12", even if it is the program's first.
  long id = next_id(org.tickets);
  auto at = iso_time(request.now);
  // Priority, description and parent hold defaults here, which set_optional_members replaces when
  // the body gives them.
  Record ticket = {
      {"id", id},
      {"key", program["key"].get<std::string>() + "-" + std::to_string(id)},
      {"title", *title},
      {"description", ""},
      {"task_project_id", project_id},
      {"project_name", (*project)["name"]},
      {"program_name", program["name"]},
      {"context",
       {{"program", {{"id", program["id"]}, {"key", program["key"]}, {"name", program["name"]}}}}},
      {"archived", false},
      {"priority", 3},
      {"parent", nullptr},
      {"position", id},
      {"created_at", at},
      {"updated_at", at},
  };
  org.set_stage(ticket, **stage, request.now);
  // Has to come before the ticket is appended, so that a refused member leaves neither a ticket
  // nor an event behind.
  if (auto set = set_optional_members(org, ticket, body); !set) return set.error();
  org.tickets.push_back(ticket);
  // Numbered by the size of the list, as FakeWorkInbox::announce does, so both kinds of event
  // share one sequence.
  org.events.push_back({{"id", static_cast<long>(org.events.size()) + 1},
                        {"task", id},
                        {"verb", "created"},
                        {"to_value", *title},
                        {"actor", org.me["id"]},
                        {"at", at}});
  return {201, ticket};
}

// The name is settled before the key, because a key that was not sent is derived from the trimmed
// name.
WriteAnswer create_program(DemoOrg& org, const WriteRequest& request) {
  auto name = name_in(request.body, "name");
  if (!name) return name.error();
  auto key = program_key(org, request.body, *name);
  if (!key) return key.error();
  Record program = {{"id", next_id(org.programs)},
                    {"key", *key},
                    {"name", *name},
                    {"description", text_in(request.body, "description")},
                    {"archived", false},
                    {"projects", Record::array()}};
  org.programs.push_back(program);
  return {201, program};
}

WriteAnswer edit_program(DemoOrg& org, const WriteRequest& request) {
  Record* program = program_by_id(org, request.ids[0]);
  if (!program) return not_found();
  // The key is not editable: one in the body is ignored, so the program keeps the prefix its
  // ticket keys were built with.
  auto changed = edited(*program, request.body, {"name", "description", "archived"});
  if (!changed) return changed.error();
  *program = *changed;
  return {200, *program};
}

// Creates a project together with a workflow and four stages. Both names must be given, though the
// board's name is checked and not stored.
WriteAnswer create_project(DemoOrg& org, const WriteRequest& request) {
  Record* program = program_by_id(org, request.ids[0]);
  if (!program) return not_found();
  auto name = name_in(request.body, "project_name");
  if (!name) return name.error();
  auto board_name = name_in(request.body, "board_name");
  if (!board_name) return board_name.error();

  // Projects are nested in their programs, but their ids are unique across all of them. With
  // largest ids 4 and 7 in two programs, the candidates are 5 and 8, and 8 is taken.
  long project_id = 1;
  for (const auto& each : org.programs)
    project_id = std::max(project_id, next_id(each["projects"]));
  long workflow_id = next_id(org.workflows);
  // There is no separate list of these boards; their ids are kept in the workflows, so the next
  // one is counted there.
  long board_id = next_id(org.workflows, "board");
  Record project = {{"id", project_id},
                    {"name", *name},
                    {"description", text_in(request.body, "project_description")},
                    {"program", (*program)["id"]},
                    {"position", static_cast<long>((*program)["projects"].size())},
                    {"archived", false},
                    {"agent_workable", false}};
  (*program)["projects"].push_back(project);
  // This record links the stages below to the project; without it starting_stage would find none
  // of them.
  org.workflows.push_back({{"id", workflow_id}, {"board", board_id}, {"project", project_id}});
  // The order gives the stages their positions, and the first is the default for new tickets.
  const std::pair<const char*, const char*> stages[] = {{"backlog", "Backlog"},
                                                        {"in_progress", "In Progress"},
                                                        {"review", "Review"},
                                                        {"done", "Done"}};
  long position = 0;
  for (auto [category, stage_name] : stages) {
    // The id is computed anew in each round, since the stage appended before has just used the
    // last one.
    org.stages.push_back({{"id", next_id(org.stages)},
                          {"name", stage_name},
                          {"category", category},
                          {"position", position++},
                          {"workflow", workflow_id}});
  }
  return {201, {{"project_id", project_id}, {"board_id", board_id}, {"workflow_id", workflow_id}}};
}

// An edit takes the new name as "name", whereas create_project reads "project_name".
WriteAnswer edit_project(DemoOrg& org, const WriteRequest& request) {
  Record* project = org.project(request.ids[0]);
  if (!project) return not_found();
  auto changed =
      edited(*project, request.body, {"name", "description", "archived", "agent_workable"});
  if (!changed) return changed.error();
  *project = *changed;
  return {200, *project};
}

WriteAnswer create_saved_board(DemoOrg& org, const WriteRequest& request) {
  auto name = name_in(request.body, "name");
  if (!name) return name.error();
  // Ids start at 1, so 0 exempts no board and the name is compared with all of them.
  if (auto unique = unique_board_name(org, *name, 0); !unique) return unique.error();
  auto scope = board_scope(org, request.body);
  if (!scope) return scope.error();
  // Layout, columns and the settings for done work start at fixed values; the body decides the
  // name and the scope.
  Record board = {{"id", next_id(org.saved_boards)},
                  {"name", *name},
                  {"scope", *scope},
                  {"layout", "by_category"},
                  {"columns", Record::array()},
                  {"hide_done", false},
                  {"done_days", nullptr}};
  org.saved_boards.push_back(board);
  return {201, board};
}

WriteAnswer edit_saved_board(DemoOrg& org, const WriteRequest& request) {
  Record* board = board_by_id(org, request.ids[0]);
  if (!board) return not_found();
  auto changed = edited(*board, request.body, {"name"});
  if (!changed) return changed.error();
  // Read from the edited copy, so it is the stored name when the body sends none; passing the
  // board's own id lets that name through.
  auto name = (*changed)["name"].get<std::string>();
  if (auto unique = unique_board_name(org, name, request.ids[0]); !unique) return unique.error();
  // Without this test an edit that sends no scope would empty the stored one, because board_scope
  // turns a missing scope into empty lists. An explicit null does reset it.
  if (request.body.contains("scope")) {
    auto scope = board_scope(org, request.body);
    if (!scope) return scope.error();
    (*changed)["scope"] = *scope;
  }
  *board = *changed;
  return {200, *board};
}

WriteAnswer remove_saved_board(DemoOrg& org, const WriteRequest& request) {
  auto found = std::ranges::find_if(
      org.saved_boards, [&](const Record& board) { return board["id"] == request.ids[0]; });
  if (found == org.saved_boards.end()) return not_found();
  org.saved_boards.erase(found);
  // Status 204 means there is no content, so the body is null.
  return {204, nullptr};
}

}  // namespace brindle::fakes
