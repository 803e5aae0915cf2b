#include "brindle/finish_runs.hpp"

#include <gtest/gtest.h>

#include "core/temp_folder_fixture.hpp"
#include "fakes/app_harness.hpp"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using fakes::AppHarness;

class FinishRunsStore : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    app = std::make_unique<AppHarness>(data());
  }
  fs::path data() const { return dir / "data"; }
  fs::path file() const { return finish_runs_path(data()); }
  fakes::PageResult get(const std::string& org) {
    return app->call("finish_runs_get", {{"org", org}});
  }
  fakes::PageResult set(const std::string& org, json runs) {
    return app->call("finish_runs_set", {{"org", org}, {"runs", std::move(runs)}});
  }

  std::unique_ptr<AppHarness> app;
};

const json kRuns = json::array({{{"task", 2}, {"key", "HBR-2"}, {"posting", nullptr}}});

TEST_F(FinishRunsStore, KeepsEachOrganisationsRunsOnDiskBeforeAnswering) {
  EXPECT_EQ(*get("acme"), Answer::array());
  ASSERT_EQ(set("acme", kRuns), Answer(nullptr));
  ASSERT_EQ(set("beta", json::array({1})), Answer(nullptr));
  EXPECT_EQ(finish_runs_from_text(read_bytes(file())).at("acme").dump(), kRuns.dump());

  // A new start of the application reads what the file holds.
  app = std::make_unique<AppHarness>(data());
  EXPECT_EQ(get("acme")->dump(), kRuns.dump());
  EXPECT_EQ(get("beta")->dump(), "[1]");
}

TEST_F(FinishRunsStore, AnEmptyListRemovesTheOrganisationAndLeavesTheOthers) {
  ASSERT_TRUE(set("acme", kRuns));
  ASSERT_TRUE(set("beta", kRuns));
  ASSERT_TRUE(set("acme", json::array()));
  EXPECT_EQ(*get("acme"), Answer::array());
  EXPECT_EQ(get("beta")->dump(), kRuns.dump());
  EXPECT_FALSE(finish_runs_from_text(read_bytes(file())).contains("acme"));
}

TEST_F(FinishRunsStore, AnUnreadableFileReadsAsNoneAndIsReplacedWhole) {
  fs::create_directories(data());
  write_bytes(file(), "{not json");
  EXPECT_EQ(*get("acme"), Answer::array());
  ASSERT_TRUE(set("acme", kRuns));
  EXPECT_EQ(get("acme")->dump(), kRuns.dump());
}

TEST_F(FinishRunsStore, RefusesAnOrganisationThatIsNoSlugAndRunsThatAreNoList) {
  EXPECT_FALSE(get("../x"));
  EXPECT_FALSE(set("", kRuns));
  EXPECT_EQ(set("acme", json::object()),
            std::unexpected(Answer("invalid args `runs` for command `finish_runs_set`: invalid "
                                   "type: map, expected a sequence")));
  EXPECT_FALSE(fs::exists(file()));
}

TEST(FinishRunsFile, ReadsOnlyListsUnderOrganisations) {
  FinishRuns runs = finish_runs_from_text(R"({"acme": [1], "beta": {"x": 1}, "gamma": 3})");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs.at("acme").dump(), "[1]");
  for (const char* text : {"", "[]", "null", "{\"acme\": [1]"}) {
    EXPECT_TRUE(finish_runs_from_text(text).empty()) << text;
  }
}

}  // namespace
}  // namespace brindle
