/*
 * Checks the JSON bodies of backlog writes by combining the shared field rules. A Check that tests
 * false carries the refusal's message, and callers return it unchanged, so the order of the tests
 * decides which message the page gets. Create checks insist on the names that edit checks let the
 * body leave out. The saved board edit goes deepest, through its scope, layout and each column,
 * and ends with the same preference check that check_board_pref_body offers by itself.
 */
#include "brindle/backlog_validators.hpp"

#include <algorithm>

#include "core/org_slug.hpp"
#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

// A field that may be left out, but when given follows the rule of a required one.
Check check_named_when_present(const json& body, std::string_view key, std::size_t limit,
                               std::string_view subject) {
  // Only a missing member is skipped: a null name counts as given and goes on to the required
  // rule.
  if (!member(body, key)) return {};
  return check_text_field(body, key, limit, true, subject);
}

// A missing key and an empty text both pass, but null does not, as it is no string. The empty test
// must stay ahead of front(), which is undefined on an empty view. "2APP" fails on its first
// character and a key of 11 on its length.
Check check_program_key(const json& body) {
  const json* key = member(body, "key");
  if (!key) return {};
  if (key->is_string()) {
    std::string_view text = key->get_ref<const std::string&>();
    if (text.empty()) return {};
    if (text.size() <= 10 && text.front() >= 'A' && text.front() <= 'Z' && is_key_chars(text)) {
      return {};
    }
  }
  return refuse(
      "a program's key is 1 to 10 capital letters and digits, starting with a letter, "
      "or blank");
}

Check check_board_column(const json& column) {
  if (!column.is_object())
    return refuse("a board column is an object of id, name, stages and categories");
  if (auto key = first_other_key(column, {"id", "name", "stages", "categories"})) {
    return refuse("a board column has id, name, stages and categories, not " + *key);
  }
  const json* id = member(column, "id");
  // The id may be missing or null, but an empty text is refused. The text test runs first because
  // get_ref throws on a value that is not a string.
  if (id && !id->is_null() &&
      !(is_text_within(*id, 20) && !id->get_ref<const std::string&>().empty())) {
    return refuse("a board column's id is a short text");
  }
  if (auto named = check_text_field(column, "name", 60, true, "a board column"); !named)
    return named;
  const json* stages = member(column, "stages");
  if (stages && !is_list_of_ids(*stages)) {
    return refuse("a board column's stages are a list of stage ids");
  }
  const Words categories{"backlog", "on_hold", "todo", "in_progress", "blocked", "review", "done"};
  const json* chosen = member(column, "categories");
  // all_of holds for an empty list, so a column with no categories passes.
  if (chosen && !(chosen->is_array() && std::ranges::all_of(*chosen, [&](const json& c) {
                    return is_one_of(c, categories);
                  }))) {
    return refuse("a board column's categories are some of " + word_list(categories));
  }
  return {};
}

Check check_board_columns(const json& body) {
  const json* columns = member(body, "columns");
  if (!columns) return {};
  // Thirty columns pass and 31 are refused before any of them is looked at. A null is refused too,
  // since it is not an array; only leaving the member out skips the check.
  if (!columns->is_array() || columns->size() > 30) {
    return refuse("a board's columns are a list of at most 30");
  }
  for (const json& column : *columns) {
    if (auto checked = check_board_column(column); !checked) return checked;
  }
  return {};
}

}  // namespace

Check check_board_pref_body(const json& body) {
  if (auto hide_done = check_optional_bool(body, "hide_done"); !hide_done) return hide_done;
  const json* done_days = member(body, "done_days");
  if (done_days && !done_days->is_null()) {
    // The reading is tested before it is dereferenced, as a value that is not a whole number gives
    // none. So 3 passes, 2 and "3" are refused, and null or a missing member never gets here.
    auto days = whole_number(*done_days);
    if (!days || (*days != 1 && *days != 3 && *days != 7)) {
      return refuse("done_days is 1, 3 or 7, or null for every Done ticket");
    }
  }
  return {};
}

Check check_label_body(const json& body) {
  return check_text_field(body, "name", 100, true, "a label");
}

// Edit and create run the same check and differ only in the ParentUse they pass.
Check check_ticket_edit_body(const json& body) {
  return check_ticket_parent(body, ParentUse::Edit);
}

Check check_ticket_create_body(const json& body) {
  return check_ticket_parent(body, ParentUse::Create);
}

// The key is looked at only on creation; check_program_edit_body does not check one.
Check check_program_create_body(const json& body) {
  if (auto name = check_text_field(body, "name", 200, true, "a program"); !name) return name;
  if (auto description = check_text_field(body, "description", 10000, false, "a program");
      !description)
    return description;
  return check_program_key(body);
}

Check check_program_edit_body(const json& body) {
  if (auto name = check_named_when_present(body, "name", 200, "a program"); !name) return name;
  if (auto description = check_text_field(body, "description", 10000, false, "a program");
      !description)
    return description;
  return check_optional_bool(body, "archived");
}

// Creation names the project's fields project_name and project_description, while the edit body
// calls them name and description. The board's name is required along with the project's.
Check check_project_create_body(const json& body) {
  if (auto name = check_text_field(body, "project_name", 200, true, "a project"); !name)
    return name;
  if (auto board = check_text_field(body, "board_name", 200, true, "a project's board"); !board)
    return board;
  return check_text_field(body, "project_description", 10000, false, "a project");
}

Check check_project_edit_body(const json& body) {
  if (auto name = check_named_when_present(body, "name", 200, "a project"); !name) return name;
  if (auto description = check_text_field(body, "description", 10000, false, "a project");
      !description)
    return description;
  if (auto archived = check_optional_bool(body, "archived"); !archived) return archived;
  return check_optional_bool(body, "agent_workable");
}

Check check_tenant_settings_body(const json& body) {
  return check_optional_bool(body, "agent_work_all_projects");
}

Check check_repo_link_body(const json& body) {
  const json* repo = member(body, "repo");
  bool named = false;
  if (repo && repo->is_string()) {
    std::string_view text = repo->get_ref<const std::string&>();
    auto slash = text.find('/');
    // The npos test guards the split: without a slash, slash + 1 would wrap to 0 and the whole
    // text would be tested as both halves. "acme/tools" splits into "acme" and "tools"; any later
    // slash stays in the second half for is_repo_name to judge.
    named = slash != std::string_view::npos && is_valid_org_slug(text.substr(0, slash)) &&
            is_repo_name(text.substr(slash + 1));
  }
  if (!named) return refuse("a repository is named <namespace>/<name>");
  const json* branch = member(body, "default_branch");
  if (branch && !is_filled_text_within(*branch, 100)) {
    return refuse("a default branch is 1 to 100 characters");
  }
  return check_optional_bool(body, "is_primary");
}

Check check_saved_board_create_body(const json& body) {
  if (auto name = check_text_field(body, "name", 100, true, "a board"); !name) return name;
  const json* scope = member(body, "scope");
  return scope ? check_board_scope(*scope) : Check{};
}

Check check_saved_board_edit_body(const json& body) {
  if (auto name = check_named_when_present(body, "name", 100, "a board"); !name) return name;
  if (const json* scope = member(body, "scope")) {
    if (auto checked = check_board_scope(*scope); !checked) return checked;
  }
  const Words layouts{"by_stage", "by_category", "custom"};
  if (!absent_or_one_of(member(body, "layout"), layouts)) {
    return refuse(one_of_message("board", "layout", layouts));
  }
  // The columns are checked whatever the layout is, so a bad list is refused even beside
  // "by_stage".
  if (auto columns = check_board_columns(body); !columns) return columns;
  return check_board_pref_body(body);
}

Check check_api_key_body(const json& body) {
  const json* name = member(body, "name");
  bool named = false;
  if (name && name->is_string()) {
    // The length is counted after trimming and in characters: "  ci  " counts as 2, and a name of
    // spaces alone counts as 0 and is refused. A missing or non-text name leaves `named` false and
    // gets the same message.
    auto trimmed = char_count(trim(name->get_ref<const std::string&>()));
    named = trimmed >= 1 && trimmed <= 100;
  }
  if (!named) return refuse("a key's name is 1 to 100 characters");
  if (auto read_only = check_optional_bool(body, "read_only"); !read_only) return read_only;
  const json* permissions = member(body, "permissions");
  if (permissions &&
      !(permissions->is_array() && std::ranges::all_of(*permissions, [](const json& p) {
          return is_one_of(p, {"vrel:access", "vrel:manage"});
        }))) {
    return refuse("a personal key carries vrel:access and, at most, vrel:manage");
  }
  return {};
}

}  // namespace brindle
