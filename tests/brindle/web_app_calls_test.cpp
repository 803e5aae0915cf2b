#include "brindle/web_app_calls.hpp"

#include <gtest/gtest.h>

#include "fakes/service_fixture.hpp"

namespace brindle {
namespace {

using fakes::FakeResponse;
using fakes::RecordedRequest;

const std::string kDeployGate =
    "Deploys are reached through brindle.fenwharf.cloud; the Brindlewick address in Settings is "
    "not "
    "brindle.fenwharf.cloud's /app";
const std::string kAiGate =
    "Brindlewick's AI is reached through brindle.fenwharf.cloud; the Brindlewick address in "
    "Settings is not "
    "brindle.fenwharf.cloud's /app";
const std::string kGitGate =
    "Code is reached through brindle.fenwharf.cloud; the Brindlewick address in Settings is not "
    "brindle.fenwharf.cloud's /app";

ApiError app_error(std::string message) {
  return {ApiErrorKind::App, 0, std::move(message), std::nullopt};
}

Settings settings_for(std::string org, std::string base = "https://brindle.example/app") {
  Settings settings;
  settings.org = std::move(org);
  settings.vrel_base_url = std::move(base);
  return settings;
}

TEST(CheckWebApp, TheApiBaseWithoutItsOwnFinalApp) {
  struct {
    std::string base;
    std::expected<std::string, std::string> address;
  } cases[] = {
      {"https://brindle.example/app", "https://brindle.example"},
      {"http://127.0.0.1:8000/app", "http://127.0.0.1:8000"},
      {"http:/app", "http:"},
      {"https://brindle.example/api", std::unexpected(kAiGate)},
      {"https://brindle.example/app/", std::unexpected(kAiGate)},
      {"https://brindle.example//app", std::unexpected(kAiGate)},
      {"ftp://brindle.example/app", std::unexpected(kAiGate)},
      {"htt/app", std::unexpected(kAiGate)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_web_app(settings_for("acme", c.base)), c.address) << c.base;
  // An empty base forms the organisation's API address, which ends in /vrel.
  EXPECT_EQ(check_web_app(settings_for("acme", "")), std::unexpected(kAiGate));
  EXPECT_EQ(check_web_app(settings_for("", "")),
            std::unexpected(std::string("choose your organisation first")));
}

TEST(CheckDeployCall, ChecksInOrder) {
  json build = {{"ticket", 5}};
  struct {
    const char* name;
    Settings settings;
    Method method;
    std::string path;
    const json* body;
    std::expected<std::string, ApiError> outcome;
  } cases[] = {
      {"a repository read", settings_for("acme"), Method::Get, "/deploy/api/repos/acme/web/",
       nullptr, "https://brindle.example"},
      {"no route", settings_for("acme"), Method::Post, "/deploy/api/repos/acme/web/", nullptr,
       std::unexpected(
           refused_error("this app does not make the call POST /deploy/api/repos/acme/web/"))},
      {"no organisation first", settings_for(""), Method::Get, "/deploy/api/repos/other/web/",
       nullptr, std::unexpected(refused_error("no organisation is chosen"))},
      {"another organisation's repository", settings_for("acme"), Method::Get,
       "/deploy/api/repos/other/web/live/", nullptr,
       std::unexpected(refused_error("other/\u2026 is not a repository of this organisation"))},
      {"a protected job, any case", settings_for("acme"), Method::Post,
       "/deploy/api/jobs/Palisand-Web/builds/", &build,
       std::unexpected(refused_error(
           "the job that deploys Palisand itself is deployed by hand, never from here"))},
      {"the jx job", settings_for("acme"), Method::Post, "/deploy/api/jobs/jx-palisand/builds/",
       &build,
       std::unexpected(refused_error(
           "the job that deploys Palisand itself is deployed by hand, never from here"))},
      {"a job named like it", settings_for("acme"), Method::Post,
       "/deploy/api/jobs/palisandx/builds/", &build, "https://brindle.example"},
      {"another job named like it", settings_for("acme"), Method::Post,
       "/deploy/api/jobs/my-palisand/builds/", &build, "https://brindle.example"},
      {"reading the protected job", settings_for("acme"), Method::Get, "/deploy/api/jobs/palisand/",
       nullptr, "https://brindle.example"},
      {"a build without a body", settings_for("acme"), Method::Post, "/deploy/api/jobs/web/builds/",
       nullptr, std::unexpected(refused_error("a write needs a body"))},
      {"the gate", settings_for("acme", "https://brindle.example/api"), Method::Get,
       "/deploy/api/builds/7/", nullptr, std::unexpected(app_error(kDeployGate))},
      {"the gate without an API base", settings_for("acme", ""), Method::Get,
       "/deploy/api/builds/7/", nullptr, std::unexpected(app_error(kDeployGate))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_deploy_call(c.settings, c.method, c.path, c.body), c.outcome) << c.name;
  }
}

TEST(CheckAiCall, ChecksInOrder) {
  json groom = {{"kind", "groom"}, {"target_ids", {1}}};
  json dedupe = {{"kind", "dedupe"}, {"target_ids", {1}}};
  EXPECT_EQ(check_ai_call(settings_for("acme"), Method::Post, "/api/ai/jobs/", &groom),
            "https://brindle.example");
  EXPECT_EQ(check_ai_call(settings_for(""), Method::Get, "/api/ai/usage/", nullptr),
            "https://brindle.example");
  EXPECT_EQ(check_ai_call(settings_for("acme"), Method::Post, "/api/ai/jobs/", &dedupe),
            std::unexpected(refused_error("an AI job is one of groom, duplicates")));
  EXPECT_EQ(check_ai_call(settings_for("acme"), Method::Get, "/api/ai/jobs/07/", nullptr),
            std::unexpected(refused_error("this app does not make the call GET /api/ai/jobs/07/")));
  EXPECT_EQ(check_ai_call(settings_for("acme", "https://brindle.example"), Method::Get,
                          "/api/ai/jobs/7/", nullptr),
            std::unexpected(app_error(kAiGate)));
  EXPECT_EQ(check_ai_call(settings_for("", ""), Method::Get, "/api/ai/jobs/7/", nullptr),
            std::unexpected(app_error("choose your organisation first")));
}

TEST(CheckGitRead, ChecksInOrder) {
  std::vector<QueryPair> offset = {{"ref", "main"}, {"offset", "20"}};
  std::vector<QueryPair> q = {{"ref", "main"}, {"q", "x"}};
  EXPECT_EQ(check_git_read(settings_for("acme"), "/git/api/repos/acme/web/commits", offset),
            "https://brindle.example");
  EXPECT_EQ(check_git_read(settings_for("acme"), "/git/api/repos/acme/web/commits", q),
            std::unexpected(refused_error("this app does not send the query parameter q to Git")));
  EXPECT_EQ(
      check_git_read(settings_for("acme"), "/git/api/repos/other/web/tree", {}),
      std::unexpected(refused_error("other/\u2026 is not a repository of this organisation")));
  EXPECT_EQ(check_git_read(settings_for(""), "/git/api/repos/acme/web/tree", {}),
            std::unexpected(refused_error("acme/\u2026 is not a repository of this organisation")));
  // The organisation's list of repositories has no owner to check.
  EXPECT_EQ(check_git_read(settings_for(""), "/git/api/repos", {}), "https://brindle.example");
  EXPECT_EQ(check_git_read(settings_for("acme"), "/git/api/repos/acme/web/commits/abc", {}),
            std::unexpected(refused_error(
                "this app does not make the call GET /git/api/repos/acme/web/commits/abc")));
  EXPECT_EQ(
      check_git_read(settings_for("acme", "https://brindle.example/ap"), "/git/api/repos", {}),
      std::unexpected(app_error(kGitGate)));
}

TEST(CheckGitWrite, ChecksInOrder) {
  json repo = {{"name", "web"}, {"init_readme", true}};
  json empty = json::object();
  json rebase = {{"strategy", "rebase"}};
  EXPECT_EQ(check_git_write(settings_for("acme"), "/git/api/orgs/acme/repos", &repo),
            "https://brindle.example");
  EXPECT_EQ(check_git_write(settings_for("acme"), "/git/api/orgs/other/repos", &repo),
            std::unexpected(refused_error("other is not this organisation")));
  EXPECT_EQ(check_git_write(settings_for(""), "/git/api/repos/acme/web/branches", &repo),
            std::unexpected(refused_error("acme is not this organisation")));
  EXPECT_EQ(check_git_write(settings_for("acme"), "/git/api/repos/acme/web/pulls/3/merge", &empty),
            "https://brindle.example");
  EXPECT_EQ(check_git_write(settings_for("acme"), "/git/api/repos/acme/web/pulls/3/merge", &rebase),
            std::unexpected(
                refused_error("a merge is a merge commit or a fast-forward (never a rebase)")));
  EXPECT_EQ(check_git_write(settings_for("acme"), "/git/api/repos/acme/web/branches", &empty),
            std::unexpected(refused_error("nothing to write")));
  EXPECT_EQ(check_git_write(settings_for("acme"), "/git/api/repos/acme/web/tags", &repo),
            std::unexpected(refused_error(
                "this app does not make the call POST /git/api/repos/acme/web/tags")));
  EXPECT_EQ(
      check_git_write(settings_for("acme", "https://x/api"), "/git/api/orgs/acme/repos", &repo),
      std::unexpected(app_error(kGitGate)));
}

class WebAppCommands : public fakes::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    store(KeyCredential{"vrel_0123456789abcdef"});
    server.set_handler([](const RecordedRequest& request) {
      return FakeResponse::json(200, R"({"seen":")" + request.target + R"("})");
    });
  }
};

TEST_F(WebAppCommands, EachCallGoesToTheWebApplicationOnceWithItsMethodAndBody) {
  struct {
    const char* command;
    json args;
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {"deploy_get",
       {{"path", "/deploy/api/repos/acme/web/"}},
       "GET",
       "/deploy/api/repos/acme/web/",
       ""},
      {"deploy_post",
       {{"path", "/deploy/api/jobs/web/builds/"}, {"body", {{"ticket", "ABC-12"}}}},
       "POST",
       "/deploy/api/jobs/web/builds/",
       R"({"ticket":"ABC-12"})"},
      {"ai_get", {{"path", "/api/ai/usage/"}}, "GET", "/api/ai/usage/", ""},
      {"ai_start",
       {{"body", {{"kind", "groom"}, {"target_ids", {3}}}}},
       "POST",
       "/api/ai/jobs/",
       R"({"kind":"groom","target_ids":[3]})"},
      {"git_get",
       {{"path", "/git/api/repos/acme/web/tree"},
        {"query", json::parse(R"([["ref","main"],["path","src/a b"]])")}},
       "GET",
       "/git/api/repos/acme/web/tree?ref=main&path=src%2Fa+b",
       ""},
      {"git_get", {{"path", "/git/api/repos"}}, "GET", "/git/api/repos", ""},
      {"git_post",
       {{"path", "/git/api/repos/acme/web/branches"},
        {"body", {{"name", "fix"}, {"from", "main"}}}},
       "POST",
       "/git/api/repos/acme/web/branches",
       R"({"from":"main","name":"fix"})"},
  };
  for (const auto& c : cases) {
    auto before = server.requests().size();
    auto answer = call(c.command, c.args);
    ASSERT_TRUE(answer) << c.command << ": " << answer.error();
    EXPECT_EQ((*answer)["seen"], c.target);
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), before + 1) << c.command;
    EXPECT_EQ(sent.back().method, c.method);
    EXPECT_EQ(sent.back().body, c.body);
    EXPECT_EQ(sent.back().header("Authorization"), "Bearer vrel_0123456789abcdef");
    EXPECT_EQ(sent.back().header("X-Brindle-Org"), "acme");
  }
}

TEST_F(WebAppCommands, RefusalsRejectWithTheApiErrorAndSendNothing) {
  EXPECT_EQ(call("deploy_post",
                 {{"path", "/deploy/api/jobs/palisand/builds/"}, {"body", {{"ticket", 5}}}}),
            std::unexpected(api_error_json(refused_error(
                "the job that deploys Palisand itself is deployed by hand, never from here"))));
  EXPECT_EQ(call("git_get", {{"path", "/git/api/repos/acme/web/tree"},
                             {"query", json::parse(R"([["q","x"]])")}}),
            std::unexpected(api_error_json(
                refused_error("this app does not send the query parameter q to Git"))));
  change_settings(
      [](Settings& settings) { settings.vrel_base_url = "https://brindle.example/api"; });
  EXPECT_EQ(call("ai_get", {{"path", "/api/ai/usage/"}}),
            std::unexpected(api_error_json(app_error(kAiGate))));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(WebAppCommands, MissingArgumentsAreTheShellsPlainTexts) {
  EXPECT_EQ(call("ai_start", json::object()),
            std::unexpected(Answer("invalid args `body` for command `ai_start`: command ai_start "
                                   "missing required key body")));
  EXPECT_EQ(call("git_post", {{"path", "/git/api/repos"}}),
            std::unexpected(Answer("invalid args `body` for command `git_post`: command git_post "
                                   "missing required key body")));
  EXPECT_EQ(call("deploy_get", json::object()),
            std::unexpected(Answer("invalid args `path` for command `deploy_get`: command "
                                   "deploy_get missing required key path")));
}

}  // namespace
}  // namespace brindle
