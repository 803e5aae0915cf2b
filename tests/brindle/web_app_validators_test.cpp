#include "brindle/web_app_validators.hpp"

#include <gtest/gtest.h>

#include "check_cases.hpp"

namespace brindle {
namespace {

using testing::expect_cases;
using testing::quoted;

TEST(DeployBuildBody, Cases) {
  const std::string ticket = "a deploy names its ticket by id or key";
  const std::string commit = "a deploy's commit is 7 to 40 hex digits";
  expect_cases(check_deploy_build_body,
               {
                   {R"({"ticket":"ABC-12"})", ""},
                   {R"({"ticket":5,"commit":"ABCDEF1"})", ""},
                   {R"({"ticket":5,"commit":"0123456789abcdef0123456789abcdef01234567"})", ""},
                   {R"({"ticket":0})", ticket},
                   {R"({"ticket":"abc-12"})", ticket},
                   {R"({"ticket":"ABC-012"})", ticket},
                   {R"({"ticket":"12"})", ticket},
                   {R"({"commit":"abcdef1"})", ticket},
                   {R"({"ticket":5,"commit":null})", commit},
                   {R"({"ticket":5,"commit":"abcdef"})", commit},
                   {R"({"ticket":5,"commit":"0123456789abcdef0123456789abcdef012345678"})", commit},
                   {R"({"ticket":5,"commit":"abcdefg"})", commit},
                   {R"({"ticket":5,"commit":1234567})", commit},
               });
}

TEST(AiJobBody, Cases) {
  const std::string groom = "a groom names 1 to 10 ticket ids";
  const std::string duplicates = "finding duplicates names one project:<id> or program:<id>";
  expect_cases(
      check_ai_job_body,
      {
          {R"({"kind":"groom","target_ids":[1,1]})", ""},
          {R"({"kind":"groom","target_ids":[1,2,3,4,5,6,7,8,9,10]})", ""},
          {R"({"kind":"groom","target_ids":[]})", groom},
          {R"({"kind":"groom","target_ids":[1,2,3,4,5,6,7,8,9,10,11]})", groom},
          {R"({"kind":"groom","target_ids":[0]})", groom},
          {R"({"kind":"groom","target_ids":["1"]})", groom},
          {R"({"kind":"duplicates","target_ids":["project:7"]})", ""},
          {R"({"kind":"duplicates","target_ids":["program:123456789012"]})", ""},
          {R"({"kind":"duplicates","target_ids":["project:07"]})", duplicates},
          {R"({"kind":"duplicates","target_ids":["projects:7"]})", duplicates},
          {R"({"kind":"duplicates","target_ids":["project:7","program:1"]})", duplicates},
          {R"({"kind":"duplicates","target_ids":[7]})", duplicates},
          {R"({"kind":"duplicates","target_ids":[]})", duplicates},
          {R"({"kind":"dedupe","target_ids":[1]})", "an AI job is one of groom, duplicates"},
          {R"({"target_ids":[1]})", "an AI job is one of groom, duplicates"},
          {R"({"kind":"groom","target_ids":1})", "an AI job names its targets"},
          {R"({"kind":"groom"})", "an AI job names its targets"},
      });
}

TEST(RepoCreateBody, Cases) {
  const std::string name =
      "a repository name starts with a letter or digit and has only letters, digits, '.', '_' and "
      "'-' (up to 100)";
  expect_cases(check_repo_create_body,
               {
                   {R"({"name":"web-app_2.0"})", ""},
                   {R"({"name":)" + quoted(100) + "}", ""},
                   {R"({"name":)" + quoted(101) + "}", name},
                   {R"({"name":"_web"})", name},
                   {R"({"name":".web"})", name},
                   {R"({"name":"we b"})", name},
                   {R"({"name":""})", name},
                   {R"({})", name},
                   {R"({"name":"web","description":)" + quoted(1000, "\u00e9") + "}", ""},
                   {R"({"name":"web","description":)" + quoted(1001) + "}",
                    "a repository's description is text, up to 1000 characters"},
                   {R"({"name":"web","description":null})",
                    "a repository's description is text, up to 1000 characters"},
                   {R"({"name":"web","init_readme":true})", ""},
                   {R"({"name":"web","init_readme":"yes"})", "init_readme is true or false"},
               });
}

TEST(BranchCreateBody, Cases) {
  expect_cases(
      check_branch_create_body,
      {
          {R"({"name":"feature/x-1","from":"main"})", ""},
          {R"({"name":"-x","from":"main"})", "a branch's name is a branch name git accepts"},
          {R"({"from":"main"})", "a branch's name is a branch name git accepts"},
          {R"({"name":"x","from":"a..b"})", "a branch's from is a branch name git accepts"},
          {R"({"name":"x"})", "a branch's from is a branch name git accepts"},
          {R"({"name":"x","from":7})", "a branch's from is a branch name git accepts"},
      });
}

TEST(PullCreateBody, Cases) {
  const std::string title = "a pull request has a title of 1 to 255 characters";
  expect_cases(
      check_pull_create_body,
      {
          {R"({"title":"Fix it","base":"main","head":"fix/it"})", ""},
          {R"({"title":)" + quoted(255, "\u00e9") + R"(,"base":"main","head":"x"})", ""},
          {R"({"title":)" + quoted(256) + R"(,"base":"main","head":"x"})", title},
          {R"({"title":"  ","base":"main","head":"x"})", title},
          {R"({"base":"main","head":"x"})", title},
          {R"({"title":"t","base":"ma in","head":"x"})",
           "a pull request's base is a branch name git accepts"},
          {R"({"title":"t","base":"main"})", "a pull request's head is a branch name git accepts"},
          {R"({"title":"t","base":"main","head":"x","description":)" + quoted(4000) + "}", ""},
          {R"({"title":"t","base":"main","head":"x","description":)" + quoted(4001) + "}",
           "a pull request's description is text, up to 4000 characters"},
      });
}

TEST(MergeBody, Cases) {
  const std::string strategy = "a merge is a merge commit or a fast-forward (never a rebase)";
  expect_cases(check_merge_body, {
                                     {R"({})", ""},
                                     {R"({"strategy":"merge"})", ""},
                                     {R"({"strategy":"fast-forward"})", ""},
                                     {R"({"strategy":"rebase"})", strategy},
                                     {R"({"strategy":null})", strategy},
                                 });
}

TEST(GitRefName, Cases) {
  struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"feature/x-1", true},
      {"main", true},
      {"v1.2_rc", true},
      {std::string(200, 'a'), true},
      {"-x", false},
      {"/x", false},
      {".x", false},
      {"x/", false},
      {"x.", false},
      {"x.lock", false},
      {"a..b", false},
      {"a//b", false},
      {"a/.b", false},
      {"a b", false},
      {std::string(201, 'a'), false},
      {"", false},
      {"\u00e9", false},
      {"a~b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_git_ref_name(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace brindle
