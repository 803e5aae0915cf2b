// The fake web application's deploy routes, reached through the application's deploy commands.
#include "fakes/fake_deploy.hpp"

#include <gtest/gtest.h>

#include "brindle/web_app_calls.hpp"
#include "fakes/fake_backlog_fixture.hpp"

namespace brindle {
namespace {

// Runs builds through deploy_call as a signed-in user and checks what the job, build, live and
// poller routes then say. get and start both go through call: get records a failure and carries
// on, while start hands back the raw result so a test can also check a refusal. Reading a running
// build moves it on, so the number of reads made before a check decides what that check sees.
class FakeDeployTest : public fakes::SignedInFakeBacklog {
 protected:
  ApiResult call(Method method, std::string path, std::optional<json> body = std::nullopt) {
    return signed_in([&](const ApiAccess& api, const Settings& chosen) {
      return deploy_call(api, chosen, method, std::move(path), std::move(body));
    });
  }
  json get(std::string path) {
    auto reply = call(Method::Get, std::move(path));
    EXPECT_TRUE(reply) << reply.error().message;
    // A failed call gives a null json, and looking up a name in that gives null again, so the test
    // can go on to report its other checks.
    return reply ? json(*reply) : json();
  }
  ApiResult start(const json& body) {
    return call(Method::Post, "/deploy/api/jobs/web/builds/", body);
  }
};

TEST_F(FakeDeployTest, ARepositoryDeploysThroughTheJobNamedAfterIt) {
  EXPECT_EQ(get("/deploy/api/repos/acme/web/"), json::parse(R"({"kind":"palisand","job":"web",
                            "live_url":"https://web.demo.fenwharf.cloud/"})"));
  auto job = get("/deploy/api/jobs/web/");
  EXPECT_EQ(job["enabled"], true);
  EXPECT_TRUE(job["last_polled_at"].is_null());
  EXPECT_TRUE(job["last_build"].is_null());
  EXPECT_TRUE(get("/deploy/api/repos/acme/web/live/")["commit"].is_null());
}

TEST_F(FakeDeployTest, ABuildFinishesAStepPerReadThenTheSiteServesItsCommit) {
  auto started = start({{"ticket", 7}, {"commit", "abcdef1"}});
  ASSERT_TRUE(started) << started.error().message;
  long id = (*started)["build"]["id"].get<long>();
  std::string build = "/deploy/api/builds/" + std::to_string(id) + "/";

  // Each entry is the build's status and the first letter of each step's status. The first read
  // shows step one running, and each later read finishes one step: "rpp", "srp", "ssr", then "sss"
  // with success on the fourth.
  std::vector<std::string> seen;
  for (int read = 0; read < 4; ++read) {
    auto reply = get(build);
    std::string steps;
    for (const auto& step : reply["steps"]) steps += step["status"].get<std::string>()[0];
    seen.push_back(reply["status"].get<std::string>() + " " + steps);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"running rpp", "running srp", "running ssr", "success sss"}));
  auto finished = get(build);
  EXPECT_NE(finished["log_tail"].get<std::string>().find(
                "web-deployed-and-verified abcdef1\n[palisand] exit code: 0"),
            std::string::npos);
  EXPECT_EQ(get("/deploy/api/repos/acme/web/live/")["commit"], "abcdef1");
  EXPECT_EQ(get("/deploy/api/repos/acme/web/poller/")["deployed_head"], "abcdef1");
  EXPECT_EQ(get("/deploy/api/jobs/web/")["last_build"],
            json::parse(R"({"id":1,"status":"success","commit_sha":"abcdef1"})"));
}

TEST_F(FakeDeployTest, AJobTakesNoSecondBuildWhileOneRuns) {
  ASSERT_TRUE(start({{"ticket", 7}, {"commit", "abcdef1"}}));
  auto second = start({{"ticket", 7}, {"commit", "abcdef2"}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().status, 409);
  EXPECT_EQ(get("/deploy/api/jobs/web/")["last_build"]["status"], "running");

  // Four reads bring build 1 to its end, which frees the job. The refused start used up no id, so
  // the next build is 2.
  for (int read = 0; read < 4; ++read) get("/deploy/api/builds/1/");
  auto third = start({{"ticket", 7}, {"commit", "abcdef3"}});
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ((*third)["build"]["id"], 2);
}

TEST_F(FakeDeployTest, AnUnknownBuildIsNotFound) {
  auto reply = call(Method::Get, "/deploy/api/builds/9/");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().status, 404);
}

}  // namespace
}  // namespace brindle
