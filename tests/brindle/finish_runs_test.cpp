/*
 * Stores lists of runs by organisation through the application's page commands and checks both the
 * answers and the file underneath. Fixture tests work in a temporary folder with an application
 * over it; a second application over the same folder stands for a restart. Two kinds of trouble
 * are kept apart: content that makes no sense counts as no runs and is moved aside at the next
 * write, while a file that may not be opened fails both calls and is left alone. The last test
 * gives text to the parser directly, without an application.
 */
#include "brindle/finish_runs.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/temp_folder_fixture.hpp"
#include "fakes/app_harness.hpp"
#include "fakes/unprivileged_child.hpp"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using fakes::AppHarness;

class FinishRunsStore : public TempFolderTest {
 protected:
  // The base class has to set up first, because data() is built from its `dir`.
  void SetUp() override {
    TempFolderTest::SetUp();
    app = std::make_unique<AppHarness>(data());
  }
  fs::path data() const { return dir / "data"; }
  fs::path file() const { return finish_runs_path(data()); }
  fakes::PageResult get(const std::string& org) {
    return app->call("finish_runs_get", {{"org", org}});
  }
  // Takes any JSON, so that a test can also send something that is not a list.
  fakes::PageResult set(const std::string& org, json runs) {
    return app->call("finish_runs_set", {{"org", org}, {"runs", std::move(runs)}});
  }

  std::unique_ptr<AppHarness> app;
};

// Holds a null member, so that a store which dropped nulls would show when the dumps are compared.
const json kRuns = json::array({{{"task", 2}, {"key", "HBR-2"}, {"posting", nullptr}}});

TEST_F(FinishRunsStore, KeepsEachOrganisationsRunsOnDiskBeforeAnswering) {
  EXPECT_EQ(*get("acme"), Answer::array());
  ASSERT_EQ(set("acme", kRuns), Answer(nullptr));
  ASSERT_EQ(set("beta", json::array({1})), Answer(nullptr));
  // Read from the disk right after the answers, which shows that the runs were written by then and
  // not just held in memory.
  EXPECT_EQ(finish_runs_from_text(read_bytes(file()))->at("acme").dump(), kRuns.dump());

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
  // `get` answers an empty list for an organisation without runs, so only the file can show that
  // the entry itself is gone.
  EXPECT_FALSE(finish_runs_from_text(read_bytes(file()))->contains("acme"));
}

TEST_F(FinishRunsStore, AnUnreadableFileReadsAsNoneAndIsKeptAsideBeforeItIsReplaced) {
  // `what` labels the case, `put` places something unreadable at the store's path, and
  // `expect_kept` checks that the same thing was set aside.
  struct Unreadable {
    std::string what;
    std::function<void(const fs::path&)> put;
    std::function<void(const fs::path&)> expect_kept;
  };
  // The bytes are captured by value, since the two functions run after this call has returned.
  auto text = [](std::string bytes) {
    return Unreadable{bytes, [=](const fs::path& path) { write_bytes(path, bytes); },
                      [=](const fs::path& kept) { EXPECT_EQ(read_bytes(kept), bytes); }};
  };
  // Broken JSON, valid JSON with a list at the top where an object is needed, and a folder in the
  // file's place.
  const Unreadable cases[] = {
      text("{not json"),
      text(R"([{"acme": [1]}])"),
      {"a folder", [](const fs::path& path) { fs::create_directory(path); },
       [](const fs::path& kept) { EXPECT_TRUE(fs::is_directory(kept)); }},
  };
  for (const Unreadable& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case without the earlier copy, so the kept one gets the plain name again. The
    // application stays the same, so its empty answer below shows that it reads the file anew.
    fs::remove_all(data());
    fs::create_directories(data());
    c.put(file());
    EXPECT_EQ(*get("acme"), Answer::array());
    ASSERT_EQ(set("acme", kRuns), Answer(nullptr));
    EXPECT_EQ(get("acme")->dump(), kRuns.dump());
    c.expect_kept(data() / "finish.json.unreadable");

    ASSERT_EQ(set("beta", kRuns), Answer(nullptr));
    EXPECT_FALSE(fs::exists(data() / "finish.json.unreadable.2")) << "a file that reads stays";
  }
}

TEST_F(FinishRunsStore, AFileThatCannotBeReadFailsBothCallsWithItsReasonAndStaysAsItIs) {
  ASSERT_EQ(set("acme", kRuns), Answer(nullptr));
  ASSERT_EQ(set("beta", kRuns), Answer(nullptr));
  const std::string stored = read_bytes(file());
  fs::permissions(file(), fs::perms::none);
  const auto refusal = std::unexpected(
      Answer("cannot read " + file().string() + ": Permission denied (os error 13)"));
  // Permission bits do not stop a privileged user, so the denied calls go through this helper.
  run_where_permissions_bind(dir, [&] {
    AppHarness denied(data());
    EXPECT_EQ(denied.call("finish_runs_get", {{"org", "acme"}}), refusal);
    // A write has to read the file first to keep the other organisations' runs. Going on without
    // them would leave acme's new list and lose beta's.
    EXPECT_EQ(denied.call("finish_runs_set", {{"org", "acme"}, {"runs", json::array({2})}}),
              refusal);
  });
  EXPECT_EQ(read_bytes(file()), stored) << "beta's runs stay";
  EXPECT_FALSE(fs::exists(data() / "finish.json.unreadable"));
}

TEST_F(FinishRunsStore, RefusesAnOrganisationThatIsNoSlugAndRunsThatAreNoList) {
  EXPECT_FALSE(get("../x"));
  EXPECT_FALSE(set("", kRuns));
  EXPECT_EQ(set("acme", json::object()),
            std::unexpected(Answer("invalid args `runs` for command `finish_runs_set`: invalid "
                                   "type: map, expected a sequence")));
  // The refusals come before anything is written, so not even an empty file is made.
  EXPECT_FALSE(fs::exists(file()));
}

TEST(FinishRunsFile, ReadsOnlyListsUnderOrganisations) {
  // An entry that is not a list is dropped without failing the rest: beta's object and gamma's
  // number go, and acme's list stays.
  auto runs = finish_runs_from_text(R"({"acme": [1], "beta": {"x": 1}, "gamma": 3})");
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->at("acme").dump(), "[1]");
  EXPECT_EQ(finish_runs_from_text("{}"), FinishRuns{});
  // These fail as a whole, being empty, cut short or without an object at the top. That differs
  // from "{}", which reads well and holds no runs.
  for (const char* text : {"", "[]", "null", "{\"acme\": [1]"}) {
    EXPECT_FALSE(finish_runs_from_text(text)) << text;
  }
}

}  // namespace
}  // namespace brindle
