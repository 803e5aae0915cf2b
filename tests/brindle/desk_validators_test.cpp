/*
 * Checks the validators for a desk and for its folders against tables of JSON text and expected
 * refusals, run through expect_cases. The desk table goes into the folders just far enough to show
 * that they must be a list and are judged after autopilot; the fields of a folder are covered by
 * the second table, which calls the folder validator directly with a bare list. folder_list and
 * quoted make the inputs that sit at the limits.
 */
#include "brindle/desk_validators.hpp"

#include <gtest/gtest.h>

#include "check_cases.hpp"

namespace brindle {
namespace {

using testing::expect_cases;
using testing::quoted;

// Builds a JSON list of `count` equal folders; a count of 0 gives "[]". All of them have the path
// "/p", so the 100 that pass below also show that repeated paths are accepted.
std::string folder_list(std::size_t count) {
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) list += std::string(i ? "," : "") + R"({"path":"/p"})";
  return list + "]";
}

TEST(DeskBody, Cases) {
  // Setting names are matched by case: `Board` is unknown though `board` is a setting. Null is
  // accepted for idle_seconds and for autopilot's board, but not for idle_minutes. The last row
  // has a bad mode and folders that are no list, and the mode is reported.
  expect_cases(
      check_desk_body,
      {
          {R"({"name":"Laptop"})", ""},
          {R"({"name":"Laptop","accepts_requests":true,"shared":false,"idle_seconds":null,
           "autopilot":{"mode":"idle","idle_minutes":240,"max_runs":4,"finish_running":true,"board":null},
           "folders":[]})",
           ""},
          {R"({"name":" "})", "a desk is named, in 1 to 120 characters"},
          {"{\"name\":" + quoted(121) + "}", "a desk is named, in 1 to 120 characters"},
          {R"({"name":"d","accepts_requests":"yes"})", "accepts_requests is true or false"},
          {R"({"name":"d","shared":null})", "shared is true or false"},
          {R"({"name":"d","idle_seconds":0})", ""},
          {R"({"name":"d","idle_seconds":1.5})",
           "idle_seconds is a whole number of seconds, or null"},
          {R"({"name":"d","idle_seconds":-1})",
           "idle_seconds is a whole number of seconds, or null"},
          {R"({"name":"d","autopilot":[]})", "autopilot is an object"},
          {R"({"name":"d","autopilot":{"mode":"on","Board":1}})",
           "`Board` is not an autopilot setting"},
          {R"({"name":"d","autopilot":{"mode":"always"}})", "autopilot's mode is off, on or idle"},
          {R"({"name":"d","autopilot":{"idle_minutes":0}})",
           "autopilot's idle_minutes is a whole number from 1 to 240"},
          {R"({"name":"d","autopilot":{"idle_minutes":241}})",
           "autopilot's idle_minutes is a whole number from 1 to 240"},
          {R"({"name":"d","autopilot":{"idle_minutes":null}})",
           "autopilot's idle_minutes is a whole number from 1 to 240"},
          {R"({"name":"d","autopilot":{"max_runs":5}})",
           "autopilot's max_runs is a whole number from 1 to 4"},
          {R"({"name":"d","autopilot":{"finish_running":1}})",
           "autopilot's finish_running is true or false"},
          {R"({"name":"d","autopilot":{"board":0}})",
           "autopilot's board is a saved board's id, or null"},
          {R"({"name":"d","autopilot":{"board":3}})", ""},
          {R"({"name":"d","folders":{}})", "a desk's folders are a list"},
          {R"({"name":"d","autopilot":{"mode":"x"},"folders":{}})",
           "autopilot's mode is off, on or idle"},
      });
}

TEST(DeskFolders, Cases) {
  // A folder's name and remote may be null, while its path and projects may not. The row with a
  // numeric path and a name of 121 characters expects the name message, so the name is judged
  // before the path. The last row has its fault in the second folder, so a good first one must not
  // end the check.
  expect_cases(
      check_desk_folders,
      {
          {"[]", ""},
          {folder_list(100), ""},
          {folder_list(101), "a desk announces at most 100 folders"},
          {"null", "a desk's folders are a list"},
          {R"(["/p"])", "a desk's folder is an object"},
          {R"([{"path":"/p","colour":"red"}])", "colour is not a folder field"},
          {R"([{"path":"/p","name":null}])", ""},
          {R"([{"path":"/p","name":null,"remote":null,"projects":[1,2]}])", ""},
          {R"([{"path":" "}])", "a folder's path is text of at most 1000 characters"},
          {R"([{"path":null}])", "a folder's path is text of at most 1000 characters"},
          {R"([{"name":"n"}])", "a folder's path is text of at most 1000 characters"},
          {"[{\"path\":" + quoted(1000) + "}]", ""},
          {"[{\"path\":" + quoted(1001) + "}]",
           "a folder's path is text of at most 1000 characters"},
          {"[{\"path\":\"/p\",\"name\":" + quoted(121) + "}]",
           "a folder's name is text of at most 120 characters"},
          {"[{\"path\":\"/p\",\"remote\":" + quoted(301) + "}]",
           "a folder's remote is text of at most 300 characters"},
          {"[{\"path\":1,\"name\":" + quoted(121) + "}]",
           "a folder's name is text of at most 120 characters"},
          {R"([{"path":"/p","projects":[0]}])", "a folder's projects are at most 50 project ids"},
          {R"([{"path":"/p","projects":null}])", "a folder's projects are at most 50 project ids"},
          {R"([{"path":"/p"},{"path":"/q","x":1}])", "x is not a folder field"},
      });
}

}  // namespace
}  // namespace brindle
