#include "tkh/hook_state.hpp"

#include <gtest/gtest.h>

#include "core/environment_fixture.hpp"
#include "fakes/app_harness.hpp"
#include "hook_fixture.hpp"

namespace brindle::testing {
namespace {

class HookStateTest : public HookFixture {};

TEST_F(HookStateTest, EmitsOnlyWhenStatusOrErrorChanges) {
  hook->emit_status(HookStatusKind::NotFound);
  EXPECT_TRUE(sink.events().empty());
  hook->emit_status(HookStatusKind::NotFound, "one");
  hook->emit_status(HookStatusKind::NotFound, "one");
  hook->emit_status(HookStatusKind::NotFound, "two");
  hook->emit_status(HookStatusKind::Connecting);
  hook->emit_status(HookStatusKind::Connecting);
  std::vector<std::pair<std::string, nlohmann::json>> seen;
  for (const auto& payload : events_named("tkh:status"))
    seen.emplace_back(payload["status"], payload["error"]);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, nlohmann::json>>{
                      {"not-found", "one"}, {"not-found", "two"}, {"connecting", nullptr}}));
}

TEST_F(HookStateTest, ABlankPathClearsTheConfiguredOneAndOthersAreKeptAsGiven) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {" /opt/tinkerhaw ", " /opt/tinkerhaw "},
      {"   ", std::nullopt},
      {"\u3000\t", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [given, kept] : cases) {
    hook->set_tkh_path(given);
    EXPECT_EQ(hook->tkh_path(), kept);
  }
  EXPECT_TRUE(sink.events().empty());
}

class TkhStatusCommand : public TempFolderTest {
 protected:
  ScopedEnvironment environment;
};

TEST_F(TkhStatusCommand, AnswersTheStatusWithItsMembersInOrder) {
  environment.set("LOCALAPPDATA", (dir / "local").string());
  fakes::AppHarness app(dir / "data");
  auto status = app.call("tkh_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(), R"({"status":"not-found","tkh_path":null,"hook_file":")" +
                                (dir / "tkh" / "hook.json").string() +
                                R"(","protocol":null,"features":[],"client":null,"error":null})");

  std::filesystem::create_directories(dir / "local" / "Tinkerhaw");
  write_bytes(dir / "local" / "Tinkerhaw" / "tinkerhaw", "");
  EXPECT_EQ((*app.call("tkh_status"))["tkh_path"],
            (dir / "local" / "Tinkerhaw" / "tinkerhaw").string());
}

}  // namespace
}  // namespace brindle::testing
