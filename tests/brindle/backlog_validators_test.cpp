/*
 * Checks the request-body validators against tables that pair JSON text with the exact refusal it
 * must get. A test hands a validator and its table to expect_cases, which parses each body, runs
 * the validator and compares the messages, so rewording a refusal means changing the rows here as
 * well. A validator gives back one message even when a body has several faults, and rows with two
 * faults therefore fix which check comes first. quoted builds the strings that sit at or just past
 * a length limit. The tests share no state and can run in any order.
 */
#include "brindle/backlog_validators.hpp"

#include <gtest/gtest.h>

#include "check_cases.hpp"

namespace brindle {
namespace {

using testing::expect_cases;
using testing::quoted;

TEST(BoardPrefBody, Cases) {
  // The number must be a JSON integer as well as one of the listed values: 3.0 is parsed as a
  // floating-point number and is refused although it equals 3, and so is the string "3".
  const std::string days = "done_days is 1, 3 or 7, or null for every Done ticket";
  // Null means something for done_days but not for hide_done, where it is refused. The last row is
  // wrong in both fields and expects the hide_done message, so hide_done is judged first.
  expect_cases(check_board_pref_body,
               {
                   {R"({"done_days":3})", ""},
                   {R"({"done_days":1,"hide_done":true})", ""},
                   {R"({"done_days":7,"hide_done":false})", ""},
                   {R"({"done_days":null})", ""},
                   {R"({"done_days":3.0})", days},
                   {R"({"done_days":0})", days},
                   {R"({"done_days":2})", days},
                   {R"({"done_days":"3"})", days},
                   {R"({"done_days":-3})", days},
                   {R"({"hide_done":null})", "hide_done is true or false"},
                   {R"({"hide_done":1,"done_days":2})", "hide_done is true or false"},
               });
}

TEST(LabelBody, Cases) {
  const std::string named = "a label is named, in 1 to 100 characters";
  // The limit counts characters, not bytes: 100 copies of a two-byte letter pass, while 101
  // single-byte ones are refused. A missing name and one of spaces alone get the same message as
  // one that is too long.
  expect_cases(check_label_body,
               {
                   {"{\"name\":" + quoted(100, "\xC3\xA9") + "}", ""},  // 200 bytes
                   {"{\"name\":" + quoted(101) + "}", named},
                   {R"({"name":"   "})", named},
                   {R"({"name":"Bug"})", ""},
                   {R"({})", named},
               });
}

// Null is the one value on which the two validators differ: an edit takes it as clearing the
// parent, while a new ticket has none to clear and must leave the field out. Zero is refused by
// both, so ids start at 1.
TEST(TicketBodies, ParentClearsOnlyOnAnEdit) {
  expect_cases(check_ticket_edit_body,
               {
                   {R"({"parent":null})", ""},
                   {R"({"parent":12,"title":5})", ""},  // other fields are not examined
                   {R"({"parent":0})", "a ticket's parent is a ticket id, or null to clear it"},
                   {R"({"parent":"12"})", "a ticket's parent is a ticket id, or null to clear it"},
               });
  // 1.0 is refused because the parser stores it as a floating-point number, and an id has to be an
  // integer.
  expect_cases(check_ticket_create_body,
               {
                   {R"({"title":"t"})", ""},
                   {R"({"parent":12})", ""},
                   {R"({"parent":null})", "a new ticket's parent is a ticket id"},
                   {R"({"parent":0})", "a new ticket's parent is a ticket id"},
                   {R"({"parent":1.0})", "a new ticket's parent is a ticket id"},
               });
}

TEST(ProgramBodies, Cases) {
  // The key is judged as it was sent, without trimming: " AB" is refused for its leading space.
  // Blank means the empty string, so null does not count as blank.
  const std::string key =
      "a program's key is 1 to 10 capital letters and digits, starting with a letter, or blank";
  // The rows with two faults fix the order name, description, key. {"key":"x"} has no name and a
  // bad key and gets the name message; a null description beside the key "x" gets the description
  // message. Ten characters are the longest key that passes, and eleven are refused.
  expect_cases(check_program_create_body,
               {
                   {R"({"name":"P","key":""})", ""},
                   {R"({"name":"P","key":"A"})", ""},
                   {R"({"name":"P","key":"A1B2"})", ""},
                   {R"({"name":"P","key":"ABCDEFGHIJ"})", ""},
                   {R"({"name":"P","key":"1A"})", key},
                   {R"({"name":"P","key":"a1"})", key},
                   {R"({"name":"P","key":"ABCDEFGHIJK"})", key},
                   {R"({"name":"P","key":" AB"})", key},
                   {R"({"name":"P","key":null})", key},
                   {R"({"name":"P","key":5})", key},
                   {R"({"name":"P","description":"","key":"x"})", key},
                   {R"({"name":"P","description":null,"key":"x"})",
                    "a program's description is text of at most 10000 characters"},
                   {"{\"name\":\"P\",\"description\":" + quoted(10001) + "}",
                    "a program's description is text of at most 10000 characters"},
                   {"{\"name\":" + quoted(201) + "}", "a program is named, in 1 to 200 characters"},
                   {R"({"key":"x"})", "a program is named, in 1 to 200 characters"},
               });
  // An edit may leave out the name, as {"archived":true} shows, but a name that is sent must still
  // be a valid one. An empty description passes while null does not, so a description is emptied
  // with "".
  expect_cases(check_program_edit_body,
               {
                   {R"({"archived":true})", ""},
                   {R"({"description":""})", ""},
                   {R"({"description":null})",
                    "a program's description is text of at most 10000 characters"},
                   {R"({"name":""})", "a program is named, in 1 to 200 characters"},
                   {R"({"name":"N","archived":"no"})", "archived is true or false"},
               });
}

TEST(ProjectBodies, Cases) {
  // The description is optional at creation and may be empty. Its refusal uses the field's name in
  // this body, project_description, where the edit below says description, so the two messages are
  // not interchangeable.
  expect_cases(check_project_create_body,
               {
                   {R"({"project_name":"P","board_name":"Main"})", ""},
                   {R"({"project_name":"P","board_name":"Main","project_description":""})", ""},
                   {R"({"board_name":"Main"})", "a project is named, in 1 to 200 characters"},
                   {R"({"project_name":"P","board_name":" "})",
                    "a project's board is named, in 1 to 200 characters"},
                   {R"({"project_name":"P","board_name":"Main","project_description":1})",
                    "a project's project_description is text of at most 10000 characters"},
               });
  // Flags take JSON booleans alone: null and the string "true" are both refused instead of being
  // read as false and true.
  expect_cases(check_project_edit_body,
               {
                   {R"({"agent_workable":false})", ""},
                   {R"({"name":"  "})", "a project is named, in 1 to 200 characters"},
                   {R"({"description":false})",
                    "a project's description is text of at most 10000 characters"},
                   {R"({"archived":null})", "archived is true or false"},
                   {R"({"agent_workable":"true"})", "agent_workable is true or false"},
               });
}

TEST(TenantSettingsBody, Cases) {
  // Zero is a number to the JSON library, not a boolean, so it is refused and not taken as false.
  expect_cases(check_tenant_settings_body,
               {
                   {R"({"agent_work_all_projects":true})", ""},
                   {R"({"agent_work_all_projects":0})", "agent_work_all_projects is true or false"},
               });
}

TEST(RepoLinkBody, Cases) {
  // Shared by the rows whose repository is missing or has the wrong shape: it needs exactly one
  // slash with text on both sides. A capital letter is refused, and so is a name that starts with
  // a dot, though a dot further on, as in tool.js, passes.
  const std::string repo = "a repository is named <namespace>/<name>";
  const std::string branch = "a default branch is 1 to 100 characters";
  // default_branch may be left out, but null is refused and not read as absent. Its limit counts
  // characters, so 100 two-byte letters pass.
  expect_cases(check_repo_link_body,
               {
                   {R"({"repo":"acme/tool"})", ""},
                   {R"({"repo":"acme/tool.js","default_branch":"main","is_primary":true})", ""},
                   {"{\"repo\":\"acme/t\",\"default_branch\":" + quoted(100, "\xC3\xA9") + "}", ""},
                   {"{\"repo\":\"acme/t\",\"default_branch\":" + quoted(101) + "}", branch},
                   {R"({"repo":"acme/t","default_branch":"  "})", branch},
                   {R"({"repo":"acme/t","default_branch":null})", branch},
                   {R"({"repo":"acme/a/b"})", repo},
                   {R"({"repo":"Acme/tool"})", repo},
                   {R"({"repo":"acme/.tool"})", repo},
                   {R"({"repo":"acme"})", repo},
                   {R"({"repo":"/tool"})", repo},
                   {R"({"repo":"acme/"})", repo},
                   {R"({"default_branch":"main"})", repo},
                   {R"({"repo":"acme/t","is_primary":"yes"})", "is_primary is true or false"},
               });
}

TEST(SavedBoardBodies, Create) {
  // A board can be made without a scope, yet an explicit null is refused, so a client must drop
  // the member when it has nothing to send.
  expect_cases(check_saved_board_create_body,
               {
                   {R"({"name":"Mine"})", ""},
                   {R"({"name":"Mine","scope":{"projects":[3]}})", ""},
                   {R"({"name":"Mine","scope":null})",
                    "a board's scope is an object of programs and projects"},
                   {"{\"name\":" + quoted(101) + "}", "a board is named, in 1 to 100 characters"},
               });
}

TEST(SavedBoardBodies, Edit) {
  // Both lists grow from the same 30 columns, so that they differ by the one column that crosses
  // the limit.
  std::string columns30 = "[", columns31;
  for (int i = 0; i < 30; ++i) columns30 += std::string(i ? "," : "") + R"({"name":"c"})";
  // This must run before the closing bracket is added to columns30. In the other order the bracket
  // would land in the middle of columns31, and json::parse would throw before the validator ran.
  columns31 = columns30 + R"(,{"name":"c"}])";
  columns30 += "]";
  const std::string column_id = "a board column's id is a short text";
  // A column's id may be null or left out, but as text it needs 1 to 20 characters. The row whose
  // second column has an empty name shows that the check goes on past the first column. The last
  // row has a bad layout and a bad done_days and expects the layout message, so layout is judged
  // before done_days.
  expect_cases(
      check_saved_board_edit_body,
      {
          {R"({"layout":"custom"})", ""},
          {"{\"columns\":" + columns30 + "}", ""},
          {"{\"columns\":" + columns31 + "}", "a board's columns are a list of at most 30"},
          {R"({"columns":{}})", "a board's columns are a list of at most 30"},
          {R"({"name":""})", "a board is named, in 1 to 100 characters"},
          {R"({"scope":[]})", "a board's scope is an object of programs and projects"},
          {R"({"layout":"grid"})", "a board's layout is one of by_stage, by_category, custom"},
          {R"({"layout":null})", "a board's layout is one of by_stage, by_category, custom"},
          {R"({"columns":[1]})", "a board column is an object of id, name, stages and categories"},
          {R"({"columns":[{"name":"c","width":2}]})",
           "a board column has id, name, stages and categories, not width"},
          {R"({"columns":[{"id":null,"name":"c","stages":[1,2],"categories":["todo","done"]}]})",
           ""},
          {R"({"columns":[{"id":"","name":"c"}]})", column_id},
          {"{\"columns\":[{\"id\":" + quoted(20) + ",\"name\":\"c\"}]}", ""},
          {"{\"columns\":[{\"id\":" + quoted(21) + ",\"name\":\"c\"}]}", column_id},
          {R"({"columns":[{"id":3,"name":"c"}]})", column_id},
          {R"({"columns":[{"id":"a"}]})", "a board column is named, in 1 to 60 characters"},
          {R"({"columns":[{"name":"c","stages":[0]}]})",
           "a board column's stages are a list of stage ids"},
          {R"({"columns":[{"name":"c","categories":["todo","later"]}]})",
           "a board column's categories are some of backlog, on_hold, todo, in_progress, blocked, "
           "review, done"},
          {R"({"columns":[{"name":"c"},{"name":""}]})",
           "a board column is named, in 1 to 60 characters"},
          {R"({"hide_done":"x"})", "hide_done is true or false"},
          {R"({"done_days":5})", "done_days is 1, 3 or 7, or null for every Done ticket"},
          {R"({"layout":"grid","done_days":5})",
           "a board's layout is one of by_stage, by_category, custom"},
      });
}

TEST(ApiKeyBody, Cases) {
  const std::string named = "a key's name is 1 to 100 characters";
  const std::string permissions = "a personal key carries vrel:access and, at most, vrel:manage";
  // The name is measured after trimming. quoted(100) is 102 characters long with its quotes,
  // substr(1, 100) takes just the 100 inside, and the spaces added around them make a
  // 102-character name that still passes, while 101 letters without spaces are refused.
  // Permissions may be left out or be an empty list, but null and a bare string are refused, even
  // when the string is a permission's name.
  expect_cases(check_api_key_body,
               {
                   {R"({"name":"  x  "})", ""},
                   {"{\"name\":\" " + quoted(100).substr(1, 100) + " \"}", ""},
                   {"{\"name\":" + quoted(101) + "}", named},
                   {R"({"name":"   "})", named},
                   {R"({"read_only":true})", named},
                   {R"({"name":"k","read_only":1})", "read_only is true or false"},
                   {R"({"name":"k","permissions":[]})", ""},
                   {R"({"name":"k","permissions":["vrel:manage"]})", ""},
                   {R"({"name":"k","permissions":["vrel:access","vrel:manage"]})", ""},
                   {R"({"name":"k","permissions":["vrel:admin"]})", permissions},
                   {R"({"name":"k","permissions":"vrel:access"})", permissions},
                   {R"({"name":"k","permissions":null})", permissions},
               });
}

}  // namespace
}  // namespace brindle
