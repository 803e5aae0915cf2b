/*
 * Checks how TKH's list of recent projects is read: text that is not a JSON array gives an empty
 * list, while within an array unusable entries are passed over one by one. The last test reads the
 * file through the application's command.
 */
#include "tkh/recent_projects.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/environment_fixture.hpp"
#include "core/temp_folder_fixture.hpp"
#include "fakes/app_harness.hpp"
#include "fakes/fake_companion.hpp"

namespace brindle::testing {
namespace {

TEST(RecentProjects, EveryUnreadableFileGivesAnEmptyList) {
  const char* texts[] = {
      "",
      "{\"path\":\"/a\"}",
      "[{\"path\":\"/a\"}",
      "\xEF\xBB\xBF[{\"path\":\"/a\"}]",
      "[{\"path\":\"/a\",\"name\":\"caf\xe9\"}]",
      "null",
  };
  for (const char* text : texts) EXPECT_TRUE(projects_from_text(text).empty()) << text;
}

class RecentProjectsFile : public TempFolderTest {};

TEST_F(RecentProjectsFile, AFileThatIsNoRegularFileGivesAnEmptyList) {
  // Opening a pipe for plain reading blocks until a writer comes, so a reader that took it for a
  // file would hang here.
  ASSERT_EQ(::mkfifo((dir / "projects.json").c_str(), 0600), 0);  // nobody ever writes it
  EXPECT_TRUE(read_projects_file(dir / "projects.json").empty());
}

TEST(RecentProjects, KeepsTheUsableEntriesAsTheyStand) {
  auto projects = projects_from_text(R"([
    {"path": "  /home/me/app  ", "name": " A ", "other": 1},
    {"name": "only a name"},
    {"path": 7, "name": "numbered"},
    "a bare text",
    {"path": " \u3000 ", "name": "blank"},
    {"path": "/srv/b", "name": 5},
    {"path": "/srv/c", "name": null}
  ])");
  // The path is trimmed but the name is not, and a name that is no text becomes empty.
  EXPECT_EQ(projects,
            (std::vector<RecentProject>{{" A ", "/home/me/app"}, {"", "/srv/b"}, {"", "/srv/c"}}));
  EXPECT_EQ(recent_projects_to_json(projects).dump(),
            R"([{"name":" A ","path":"/home/me/app"},{"name":"","path":"/srv/b"},)"
            R"({"name":"","path":"/srv/c"}])");
}

TEST(RecentProjects, TakesTheFirstHundredUsableEntries) {
  // The two unusable entries in front do not count towards the hundred, so the list runs from /p0
  // to /p99.
  auto list = nlohmann::json::array({"unusable", {{"path", ""}}});
  for (int i = 0; i < 150; ++i) list.push_back({{"path", "/p" + std::to_string(i)}});
  auto projects = projects_from_text(list.dump());
  ASSERT_EQ(projects.size(), 100u);
  EXPECT_EQ(projects.front().path, "/p0");
  EXPECT_EQ(projects.back().path, "/p99");
}

class RecentProjectsCommand : public TempFolderTest {
 protected:
  ScopedEnvironment environment;
};

TEST_F(RecentProjectsCommand, ReadsTkhsFileAfreshAndAnswersEmptyWithoutOne) {
  environment.set("APPDATA", (dir / "appdata").string());
  fakes::AppHarness app(dir / "data");
  EXPECT_EQ(app.call("tkh_recent_projects"), Answer::array());
  fakes::write_tkh_projects(dir / "appdata" / "com.tinkerhaw.desktop",
                            R"([{"path":"/w/one","name":"One"}])");
  // The file appeared after the first call, so nothing of that empty answer was kept.
  EXPECT_EQ(app.call("tkh_recent_projects")->dump(), R"([{"name":"One","path":"/w/one"}])");
}

}  // namespace
}  // namespace brindle::testing
