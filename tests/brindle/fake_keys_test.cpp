// The fake backlog's API keys and organisation settings: through the application's own API
// client over the whole fake, and one part alone for a person who may not manage.
#include "fakes/fake_keys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brindle/api_client.hpp"
#include "fakes/fake_backlog_fixture.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

// Makes, lists and revokes API keys and changes the organisation's setting, in two ways. In the
// first fixture attempt returns the raw result, call demands success and refused_status demands a
// refusal, all through the signed-in client. The second fixture hands requests straight to
// FakeKeys::serve, so a test can send malformed bodies or change the person in org and build the
// keys again. The tests rely on the four keys the fake starts with, by their names, order and ids.
class FakeKeysTest : public fakes::SignedInFakeBacklog {
 protected:
  ApiResult attempt(Method method, std::string path, std::optional<json> body = std::nullopt) {
    // The base class must be named, because the call declared below hides the inherited one and
    // returns json instead of a result.
    return SignedInFakeBacklog::call(method, std::move(path), {}, std::move(body));
  }
  ordered_json call(Method method, std::string path, std::optional<json> body = std::nullopt) {
    auto answer = attempt(method, std::move(path), std::move(body));
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? *answer : ordered_json();
  }
  unsigned refused_status(Method method, std::string path,
                          std::optional<json> body = std::nullopt) {
    auto answer = attempt(method, std::move(path), std::move(body));
    EXPECT_FALSE(answer);
    // An unexpected success gives 0, which is no HTTP status, so the caller's comparison fails as
    // well.
    return answer ? 0 : answer.error().status;
  }
};

std::vector<std::string> names_of(const ordered_json& keys) {
  std::vector<std::string> names;
  for (const auto& key : keys) names.push_back(key["name"].get<std::string>());
  return names;
}

TEST_F(FakeKeysTest, AMadeKeyIsAnsweredOnceInFullAndListedByItsPrefixUntilRevoked) {
  auto made =
      call(Method::Post, "/api/auth/my-api-keys/",
           json{{"name", "  Build bot "}, {"read_only", false}, {"permissions", {"vrel:access"}}});
  ASSERT_TRUE(made["key"].is_string());
  const auto key = made["key"].get<std::string>();
  EXPECT_TRUE(key.starts_with("vrel_"));
  // The prefix is nine characters: the five of "vrel_" and the first four of what follows.
  EXPECT_EQ(made["key_prefix"], key.substr(0, 9));
  EXPECT_EQ(made["name"], "Build bot");
  EXPECT_EQ(made["kind"], "personal");
  EXPECT_EQ(made["is_active"], true);

  auto mine = call(Method::Get, "/api/auth/my-api-keys/");
  // New keys go to the end of the list, which the check on back() below depends on.
  EXPECT_EQ(names_of(mine), (std::vector<std::string>{"Laptop scripts", "Old CI", "Build bot"}));
  // The whole list is searched as text, so the full key would be found whichever field held it.
  EXPECT_EQ(mine.dump().find(key), std::string::npos);

  call(Method::Delete, "/api/auth/my-api-keys/" + made["id"].dump() + "/");
  // Revoking does not remove a key. It stays listed, marked as not active.
  EXPECT_EQ(call(Method::Get, "/api/auth/my-api-keys/").back()["is_active"], false);
}

TEST_F(FakeKeysTest, TheOrganisationsListHoldsEveryKeyAndWorkspaceKeysHaveNoOwnerOrPermissions) {
  auto made =
      call(Method::Post, "/api/auth/api-keys/", json{{"name", "Deploys"}, {"read_only", true}});
  EXPECT_EQ(made["kind"], "workspace");
  EXPECT_TRUE(made["owner"].is_null());
  EXPECT_EQ(made["permissions"], ordered_json::array());
  EXPECT_EQ(made["read_only"], true);
  // This list also holds Weekly report and Deploy hook, which the person's own list leaves out.
  EXPECT_EQ(names_of(call(Method::Get, "/api/auth/api-keys/")),
            (std::vector<std::string>{"Laptop scripts", "Old CI", "Weekly report", "Deploy hook",
                                      "Deploys"}));

  // Another person's key is revoked only through the organisation's list.
  EXPECT_EQ(refused_status(Method::Delete, "/api/auth/my-api-keys/3/"), 404u);
  call(Method::Delete, "/api/auth/api-keys/3/");
  // Ids follow the order of the list, so key 3 is Weekly report, at index 2.
  EXPECT_EQ(call(Method::Get, "/api/auth/api-keys/")[2]["is_active"], false);
}

TEST_F(FakeKeysTest, TheAgentWorkSettingIsOnUntilChanged) {
  EXPECT_EQ(call(Method::Get, "/api/tenant/settings/"),
            (ordered_json{{"agent_work_all_projects", true}}));
  EXPECT_EQ(call(Method::Patch, "/api/tenant/settings/", json{{"agent_work_all_projects", false}}),
            (ordered_json{{"agent_work_all_projects", false}}));
  // The patch already answered false, and this second read shows that the change was kept and not
  // just echoed.
  EXPECT_EQ(call(Method::Get, "/api/tenant/settings/")["agent_work_all_projects"], false);
}

// The part alone, for what the application's own checks never let through.
class FakeKeysAlone : public ::testing::Test {
 protected:
  unsigned status(std::string method, std::string path, std::string body = "") {
    // path is copied into the request and not moved, because it is needed again as the second
    // argument and in the failure message.
    auto answer =
        keys->serve({.method = std::move(method), .target = path, .body = std::move(body)}, path);
    EXPECT_TRUE(answer) << path;
    return answer ? answer->status : 0;
  }

  // Members are initialised in the order they are declared: org needs now, and keys needs both, so
  // the three must stay in this order.
  std::chrono::sys_seconds now =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  fakes::DemoOrg org = fakes::demo_org(now);
  // Held in an optional so that a test can change org and then build the keys anew with emplace.
  std::optional<fakes::FakeKeys> keys{std::in_place, org, now};
};

TEST_F(FakeKeysAlone, AKeyNeedsANameOfOneToAHundredCharacters) {
  std::string hundred_accents;
  // Each accent is one character but two bytes in UTF-8, so the name is 100 characters in 200
  // bytes. It is accepted only if characters are counted, and, with the spaces put around it
  // below, only if they are trimmed first.
  for (int i = 0; i < 100; ++i) hundred_accents += "\xC3\xA9";
  struct Case {
    json name;
    unsigned expected;
  };
  for (const auto& [name, expected] : std::vector<Case>{{std::string(100, 'a'), 201},
                                                        {" " + hundred_accents + " ", 201},
                                                        {std::string(101, 'a'), 400},
                                                        {"   ", 400},
                                                        {nullptr, 400}}) {
    // Braces around a single string make a JSON array of one, which is the shape permissions must
    // have. A bare string is refused.
    json body = {{"name", name}, {"read_only", false}, {"permissions", {"vrel:access"}}};
    EXPECT_EQ(status("POST", "/api/auth/my-api-keys/", body.dump()), expected) << name;
  }
}

TEST_F(FakeKeysAlone, BodiesOfTheWrongShapeAreRefused) {
  // Each body has one fault: read_only as text, permissions as text instead of a list, a
  // permission that is not known, and a list where an object is needed.
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/auth/my-api-keys/", R"({"name":"x","read_only":"no"})"},
           {"/api/auth/my-api-keys/", R"({"name":"x","permissions":"vrel:access"})"},
           {"/api/auth/my-api-keys/", R"({"name":"x","permissions":["vrel:admin"]})"},
           {"/api/auth/api-keys/", "[]"},
       }) {
    EXPECT_EQ(status("POST", path, body), 400u) << body;
  }
  // The number 1 does not pass for true.
  EXPECT_EQ(status("PATCH", "/api/tenant/settings/", R"({"agent_work_all_projects":1})"), 400u);
}

TEST_F(FakeKeysAlone, APersonWhoMayNotManageSeesOnlyTheirOwnKeys) {
  // The permission is changed first and the keys are built afterwards, so that they start from the
  // person with fewer rights.
  org.me["quibb_permissions"] = {"vrel:access"};
  keys.emplace(org, now);
  struct Case {
    std::string method, path, body;
    unsigned expected;
  };
  // The cases run in order on the same keys. Key 1 belongs to this person, so deleting it through
  // the organisation's list is refused, and then deleting it through their own list works. They
  // may make a key for themselves, but not one with a permission they lack.
  for (const auto& [method, path, body, expected] : std::vector<Case>{
           {"GET", "/api/auth/my-api-keys/", "", 200},
           {"GET", "/api/auth/api-keys/", "", 403},
           {"POST", "/api/auth/api-keys/", R"({"name":"x","read_only":false})", 403},
           {"POST", "/api/auth/my-api-keys/", R"({"name":"x","permissions":["vrel:manage"]})", 403},
           {"POST", "/api/auth/my-api-keys/", R"({"name":"x","permissions":["vrel:access"]})", 201},
           {"DELETE", "/api/auth/api-keys/1/", "", 403},
           {"DELETE", "/api/auth/my-api-keys/1/", "", 204},
           {"PATCH", "/api/tenant/settings/", R"({"agent_work_all_projects":false})", 403},
           {"PUT", "/api/tenant/settings/", "{}", 405},
       }) {
    EXPECT_EQ(status(method, path, body), expected) << method << " " << path;
  }
  // A path that belongs to another part gets no answer at all, which differs from a 404. This is
  // why status checks that there is an answer before reading it.
  EXPECT_FALSE(keys->serve({.method = "GET", .target = "/api/tickets/"}, "/api/tickets/"));
}

}  // namespace
}  // namespace brindle
