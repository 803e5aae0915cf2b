/*
 * Calls the commands settings_get, settings_set, codebase_choose and open_link on a whole
 * application started on a test data folder. A change to the settings can show in four places, and
 * the tests compare them: the command's reply, the settings in memory, the settings file, and the
 * companion path held by the hook. Starting the application again on the same folder shows what
 * the file alone carries over. For links, the harness notes what reached the opener or makes it
 * fail.
 */
#include "core/core_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/data_folder_fixture.hpp"
#include "core/settings_normalize.hpp"
#include "fakes/app_harness.hpp"
#include "fakes/held_desk_loop.hpp"

namespace {

namespace fs = std::filesystem;
using brindle::Answer;
using brindle::json;
using brindle::Settings;
using brindle::fakes::AppHarness;
using brindle::fakes::HeldDeskLoop;

class SettingsCommands : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    start();
  }

  // Starts the application on the data folder, in place of any that runs. The old one is destroyed
  // first; assigning the new one directly would build it while the old one still used the same
  // folder.
  void start() {
    app.reset();
    app = std::make_unique<AppHarness>(data);
  }

  // Writes the file behind the application's back, so the restart is needed for the change to be
  // seen. A failed ASSERT leaves only this helper, not the test that called it.
  void restart_with(const Settings& settings) {
    ASSERT_TRUE(brindle::save_settings(settings_file(), brindle::normalize_settings(settings)));
    start();
  }

  Settings stored() const { return app->managed().state->settings_snapshot(); }

  static json as_argument(const Settings& settings) {
    return json::parse(brindle::settings_to_json(settings));
  }

  // An ASSERT cannot be used in a function that returns a value, so a bad reply is noted with
  // EXPECT and defaults are returned.
  static Settings from_reply(const Answer& reply) {
    auto settings = brindle::settings_from_value(json::parse(reply.dump()));
    EXPECT_TRUE(settings) << settings.error();
    return settings.value_or(Settings{});
  }

  // settings_set with `change` applied to the stored settings; the reply read back.
  Settings set(const std::function<void(Settings&)>& change) {
    // settings_set takes a whole record, so the change starts from what is stored; the other
    // fields then go back as they were.
    Settings settings = stored();
    change(settings);
    auto reply = app->call("settings_set", {{"settings", as_argument(settings)}});
    EXPECT_TRUE(reply) << reply.error();
    return reply ? from_reply(*reply) : Settings{};
  }

  brindle::fakes::PageResult choose(std::uint64_t project, const std::string& path) {
    return app->call("codebase_choose", {{"project", project}, {"path", path}});
  }

  // A program TKH's path may name.
  fs::path make_program(const std::string& name) {
    fs::create_directories(dir / "programs");
    fs::path program = dir / "programs" / name;
    write_bytes(program, "#!/bin/sh\n");
    // The execute permission is what makes it a program: a plain file at the same place is
    // refused.
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  fs::path make_folder(const std::string& name) {
    fs::create_directories(dir / "folders" / name);
    return dir / "folders" / name;
  }

  std::unique_ptr<AppHarness> app;
};

TEST_F(SettingsCommands, GetRepliesWithTheStoredSettingsInTheirCompactForm) {
  auto reply = app->call("settings_get");
  ASSERT_TRUE(reply);
  // The texts are compared, not the records, so the order of the members and the leaving out of
  // empty ones count too.
  EXPECT_EQ(reply->dump(), brindle::settings_to_json(stored()));
}

TEST_F(SettingsCommands, SetKeepsTheKnownOrganisationsAndAddsTheArgumentsOwn) {
  Settings seeded = brindle::default_settings();
  seeded.org = "alpha";
  seeded.known_orgs = {{"alpha", "Alpha"}, {"beta", "Beta"}};
  restart_with(seeded);

  // The argument's own list is ignored, so "zeta" never appears and "alpha" and "beta" stay. The
  // organisation itself is added: " Gamma " is trimmed and lower-cased to the key "gamma", with
  // org_name as its value.
  Settings reply = set([](Settings& s) {
    s.known_orgs = {{"zeta", "Zeta"}};
    s.org = " Gamma ";
    s.org_name = "Gamma Ltd";
  });
  const std::map<std::string, std::string> expected{
      {"alpha", "Alpha"}, {"beta", "Beta"}, {"gamma", "Gamma Ltd"}};
  EXPECT_EQ(reply.known_orgs, expected);
  EXPECT_EQ(reply.org, "gamma");
  EXPECT_EQ(stored(), reply);
  EXPECT_EQ(brindle::load_settings(settings_file()), reply);

  // An empty list in the argument removes nothing either, and choosing a known organisation again
  // replaces its name.
  reply = set([](Settings& s) {
    s.known_orgs.clear();
    s.org = "beta";
    s.org_name = "Beta Two";
  });
  EXPECT_EQ(reply.known_orgs,
            (std::map<std::string, std::string>{
                {"alpha", "Alpha"}, {"beta", "Beta Two"}, {"gamma", "Gamma Ltd"}}));
}

TEST_F(SettingsCommands, SetRepliesAndStoresTheNormalisedRecord) {
  // Five seconds is below the smallest interval and is raised to 10. The reply, the memory and the
  // file must agree on the raised value.
  Settings reply = set([](Settings& s) { s.poll_seconds = 5; });
  EXPECT_EQ(reply.poll_seconds, 10u);
  EXPECT_EQ(stored().poll_seconds, 10u);
  EXPECT_EQ(brindle::load_settings(settings_file()).poll_seconds, 10u);
}

TEST_F(SettingsCommands, SetTellsTheBridgeTheCompanionPathAndABlankOneClearsIt) {
  std::string program = make_program("tinkerhaw").string();
  Settings reply = set([&](Settings& s) { s.tkh_path = " " + program + " "; });
  EXPECT_EQ(reply.tkh_path, std::optional<std::string>(program));
  EXPECT_EQ(app->managed().hook->tkh_path(), reply.tkh_path);

  // The argument names a single member; the members it leaves out are no error.
  auto blank = app->call("settings_set", {{"settings", {{"tkh_path", "   "}}}});
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->contains("tkh_path"));
  EXPECT_EQ(stored().tkh_path, std::nullopt);
  EXPECT_EQ(app->managed().hook->tkh_path(), std::nullopt);
  // A cleared path leaves no member in the file, not even a null.
  EXPECT_EQ(read_bytes(settings_file()).find("tkh_path"), std::string::npos);
}

TEST_F(SettingsCommands, RefusesACompanionPathThatNamesNoProgramAndKeepsTheStoredOne) {
  fs::path program = make_program("tinkerhaw");
  write_bytes(dir / "programs" / "plain", "");
  set([&](Settings& s) { s.tkh_path = program.string(); });
  const Settings before = stored();
  // In turn: nothing there, a folder, a file not made executable, and a path with a NUL inside.
  // The system's calls would stop at that NUL and find the real program, so the whole string must
  // be judged.
  const std::string refused[] = {
      (dir / "programs" / "missing").string(),
      (dir / "programs").string(),
      (dir / "programs" / "plain").string(),
      program.string() + std::string(1, '\0') + "x",
  };
  for (const auto& path : refused) {
    Settings wanted = before;
    wanted.tkh_path = " " + path + " ";
    // A valid change travels with the bad path, to show that the record is refused as a whole and
    // not saved in part.
    wanted.poll_seconds = 60;
    EXPECT_EQ(app->call("settings_set", {{"settings", as_argument(wanted)}}),
              std::unexpected(Answer(path + " is not a program on this computer")));
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(brindle::load_settings(settings_file()), before);
    EXPECT_EQ(app->managed().hook->tkh_path(), program.string());
  }
}

TEST_F(SettingsCommands, AStoredCompanionPathOutlivesItsProgramBeingBrieflyMissing) {
  fs::path program = make_program("tinkerhaw");
  set([&](Settings& s) { s.tkh_path = program.string(); });
  fs::remove(program);

  // Neither save names a new path: the first leaves it alone, and the second only adds blanks, so
  // the path must be trimmed before it is compared with the stored one.
  const std::function<void(Settings&)> saves[] = {
      [](Settings& s) { s.poll_seconds = 60; },
      [&](Settings& s) { s.tkh_path = " " + program.string() + " "; },
  };
  for (const auto& save : saves) {
    Settings reply = set(save);
    EXPECT_EQ(reply.tkh_path, std::optional<std::string>(program.string()));
    EXPECT_EQ(brindle::load_settings(settings_file()).tkh_path, reply.tkh_path);
    EXPECT_EQ(app->managed().hook->tkh_path(), reply.tkh_path);
  }
  Settings elsewhere = stored();
  // The leniency is for the stored path alone. Another path that names no program is refused as
  // before.
  elsewhere.tkh_path = (dir / "elsewhere").string();
  EXPECT_EQ(app->call("settings_set", {{"settings", as_argument(elsewhere)}}),
            std::unexpected(Answer(*elsewhere.tkh_path + " is not a program on this computer")));
  EXPECT_EQ(stored().tkh_path, program.string());
}

TEST_F(SettingsCommands, ASuccessfulSetWakesTheDesk) {
  HeldDeskLoop desk(*app);
  set([](Settings& s) { s.share_desk_with_org = true; });
  EXPECT_TRUE(desk.woken());
}

TEST_F(SettingsCommands, AFailedWriteChangesNothingAndWakesNoOne) {
  // A file stands where the folder must be, so creating the folder fails at the first save. The
  // application must still start without it.
  write_bytes(data, "a file where the data folder should be");
  start();
  Settings before = stored();
  HeldDeskLoop desk(*app);

  Settings wanted = before;
  wanted.poll_seconds = 60;
  // The program is real and lies outside the data folder, so the path passes its check and the
  // write is what fails.
  wanted.tkh_path = make_program("tinkerhaw").string();
  auto reply = app->call("settings_set", {{"settings", as_argument(wanted)}});
  EXPECT_EQ(reply, std::unexpected(Answer("cannot create " + data.string() +
                                          ": Not a directory (os error 20)")));

  EXPECT_EQ(stored(), before);
  EXPECT_EQ(app->call("settings_get")->dump(), brindle::settings_to_json(before));
  // The hook may learn of the new path only once the file is written; told earlier, it would hold
  // a path that was never saved.
  EXPECT_EQ(app->managed().hook->tkh_path(), std::nullopt);
  EXPECT_FALSE(desk.woken());
  EXPECT_EQ(read_bytes(data), "a file where the data folder should be");
}

TEST_F(SettingsCommands, AMistypedArgumentFailsBeforeAnythingIsWritten) {
  struct Case {
    json settings;
    const char* reason;
  };
  const Case cases[] = {
      {{{"poll_seconds", "30"}}, "invalid type: string \"30\", expected u64"},
      {{{"poll_seconds", -1}}, "invalid value: integer `-1`, expected u64"},
      {{{"desk_label", nullptr}}, "invalid type: null, expected a string"},
      {"everything", "invalid type: string \"everything\", expected struct Settings"},
  };
  // Run once with no file and once with one: a refused argument must neither create the file nor
  // change its bytes.
  auto check = [&](const std::optional<std::string>& file_before) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.settings.dump());
      Settings before = stored();
      EXPECT_EQ(
          app->call("settings_set", {{"settings", c.settings}}),
          std::unexpected(Answer(
              std::string("invalid args `settings` for command `settings_set`: ") + c.reason)));
      EXPECT_EQ(stored(), before);
      if (file_before) {
        EXPECT_EQ(read_bytes(settings_file()), *file_before);
      } else {
        EXPECT_FALSE(fs::exists(settings_file()));
      }
    }
  };
  check(std::nullopt);
  set([](Settings& s) { s.poll_seconds = 45; });
  // The bytes are read before check() starts, so they are the state that each refused call is
  // measured against.
  check(read_bytes(settings_file()));
}

TEST_F(SettingsCommands, TheFileIsThePrettyFormAndReadsBackEqualAtTheNextStart) {
  std::string program = make_program("tinkerhaw").string();
  // The quotes in the name and the backslashes in the path must be escaped in the file and come
  // back unchanged.
  Settings reply = set([&](Settings& s) {
    s.org = "acme";
    s.org_name = "Acme \"Ltd\"";
    s.codebases = {{"acme/12", {"C:\\src\\app", "/home/me/app"}}};
    s.tkh_path = program;
    s.work_agents = {{"acme/12", "claude"}};
    s.ticket_work.model = "sonnet";
    s.autopilot.mode = "idle";
    s.autopilot.board = 42;
  });
  EXPECT_EQ(read_bytes(settings_file()), brindle::settings_to_pretty_json(reply));
  start();
  EXPECT_EQ(stored(), reply);
  EXPECT_EQ(app->managed().hook->tkh_path(), reply.tkh_path);
}

TEST_F(SettingsCommands, ChoosingAFolderCleansItAndPutsItFirstUnderTheProject) {
  set([](Settings& s) { s.org = "acme"; });
  fs::path older = make_folder("older");
  fs::path chosen = make_folder("chosen");
  // Blanks around the path and any mix of slashes and backslashes at its end are removed, so the
  // three spellings name one folder.
  for (const std::string& given :
       {"  " + chosen.string() + "\\ ", "\t" + chosen.string() + "/", chosen.string() + "/\\//"}) {
    SCOPED_TRACE(given);
    // Choosing the older folder again puts it back in front. From the second round on, the next
    // choice has to move an entry already in the list, not add it twice.
    ASSERT_TRUE(choose(42, older.string()));
    auto reply = choose(42, given);
    ASSERT_TRUE(reply) << reply.error();
    const std::vector<std::string> expected{chosen.string(), older.string()};
    EXPECT_EQ(from_reply(*reply).codebases.at("acme/42"), expected);
    EXPECT_EQ(stored().codebases.at("acme/42"), expected);
    EXPECT_EQ(brindle::load_settings(settings_file()).codebases.at("acme/42"), expected);
  }
}

TEST_F(SettingsCommands, AProjectKeepsItsEightLatestFoldersWithoutCaseDuplicates) {
  set([](Settings& s) { s.org = "acme"; });
  std::vector<std::string> folders;
  for (int i = 1; i <= 9; ++i) folders.push_back(make_folder("f" + std::to_string(i)).string());
  for (const auto& folder : folders) ASSERT_TRUE(choose(7, folder));
  // The reversed range stops one short of its end: f9 down to f2, without f1.
  EXPECT_EQ(stored().codebases.at("acme/7"),
            std::vector<std::string>(folders.rbegin(), folders.rend() - 1))
      << "the ninth choice drops the oldest";

  // Choosing "repo" pushes out f2 and choosing f6 moves it to the front, giving f6, repo, f9, f8,
  // f7, f5, f4, f3. "REPO" then replaces "repo" and goes first, so the list still holds eight.
  std::string lower = make_folder("repo").string();
  std::string upper = make_folder("REPO").string();
  ASSERT_TRUE(choose(7, lower));
  ASSERT_TRUE(choose(7, folders[5]));
  ASSERT_TRUE(choose(7, upper));
  std::vector<std::string> list = stored().codebases.at("acme/7");
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0], upper);
  EXPECT_EQ(list[1], folders[5]);
  EXPECT_EQ(std::ranges::count(list, lower), 0) << "the other capitals are gone";
  EXPECT_EQ(std::ranges::count(list, folders[5]), 1);
}

TEST_F(SettingsCommands, WithoutAnOrganisationTheKeyIsTheSlashAndTheProject) {
  fs::path folder = make_folder("app");
  // The largest 64-bit number must pass through JSON exactly; as a double it would be rounded and
  // give another key.
  ASSERT_TRUE(choose(18446744073709551615u, folder.string()));
  EXPECT_EQ(stored().codebases, (std::map<std::string, std::vector<std::string>>{
                                    {"/18446744073709551615", {folder.string()}}}));
}

TEST_F(SettingsCommands, ChoosingWhatIsNotAFolderChangesNothing) {
  write_bytes(dir / "notes.txt", "");
  const std::string file = (dir / "notes.txt").string();
  const std::string missing = (dir / "gone").string();
  struct Case {
    std::string path;
    std::string cleaned;
  };
  // The message quotes the path after cleaning. "/" is cleaned to nothing, so the root folder is
  // refused like an empty path.
  const Case cases[] = {
      {file, file}, {" " + file + "/", file}, {missing + "\\", missing}, {"", ""}, {"  \t", ""},
      {"/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(choose(3, c.path),
              std::unexpected(Answer(c.cleaned + " is not a folder on this computer")));
  }
  EXPECT_TRUE(stored().codebases.empty());
  // Nothing has been saved in this test, so a file here could only come from a refused choice.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsCommands, ChoosingAFolderNeitherWakesTheDeskNorTellsTheBridge) {
  set([&](Settings& s) { s.tkh_path = make_program("tinkerhaw").string(); });
  // The hook is given a path unlike the stored one. If choosing a folder passed the stored path
  // on, this value would be overwritten and the last check would see it.
  app->managed().hook->set_tkh_path("/elsewhere/tinkerhaw");
  // Made after the set above, since a successful set wakes the desk by itself.
  HeldDeskLoop desk(*app);
  ASSERT_TRUE(choose(1, make_folder("app").string()));
  EXPECT_FALSE(desk.woken());
  EXPECT_EQ(app->managed().hook->tkh_path(), std::optional<std::string>("/elsewhere/tinkerhaw"));
}

// The command on one thread, other writers (as organisation changes would be) on the others.
TEST_F(SettingsCommands, ConcurrentWritersNeverLoseAChange) {
  constexpr int kThreads = 8;
  constexpr int kProjectsEach = 20;
  const std::string folder = make_folder("shared").string();
  std::latch go(kThreads);
  std::vector<std::jthread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // The latch holds the threads until all eight have started, so that their writes overlap.
      go.arrive_and_wait();
      for (int p = 0; p < kProjectsEach; ++p) {
        // Each thread has its own range of numbers: thread 3 at p = 5 writes project 65. No two
        // writes share a key, so a lost change shows as a missing entry among the 160.
        auto project = static_cast<std::uint64_t>(t * kProjectsEach + p);
        if (t == 0) {
          EXPECT_TRUE(choose(project, folder));
          continue;
        }
        // The edit is passed in as a function and works on the record it is given. A snapshot
        // changed outside and written back could undo another thread's entry.
        auto written = app->managed().state->update_settings(
            [&](Settings& s) { brindle::add_codebase(s, s.org, project, folder); });
        EXPECT_TRUE(written) << written.error();
      }
    });
  }
  // Destroying the jthreads joins them, so the checks below run after the last write.
  writers.clear();
  EXPECT_EQ(stored().codebases.size(), static_cast<std::size_t>(kThreads * kProjectsEach));
  EXPECT_EQ(brindle::load_settings(settings_file()), stored());
}

TEST_F(SettingsCommands, OpenLinkHandsAnAcceptedLinkOverUnchanged) {
  const std::vector<std::string> links{"HTTPS://Example.com/Path?q=A%20b#Top",
                                       "mailto:someone@example.com", "tinkerhaw://open?conv=c-17",
                                       "https://example.com/" + std::string(2048 - 20, 'a')};
  for (const auto& url : links)
    EXPECT_EQ(app->call("open_link", {{"url", url}}), Answer(nullptr)) << url;
  // The whole list is compared, so the order, the capitals and the escapes must match, and no link
  // may arrive twice.
  EXPECT_EQ(app->opened_links, links);
}

TEST_F(SettingsCommands, OpenLinkRefusesWhatThisAppDoesNotOpen) {
  for (const char* url : {"file:///etc/passwd", "JavaScript:alert(1)", "C:\\Windows\\system32",
                          "https://a b", "", "https:"}) {
    EXPECT_EQ(app->call("open_link", {{"url", url}}),
              std::unexpected(Answer("that link is not one this app opens")))
        << url;
  }
  // One more letter than in the accepted link makes 2049 characters.
  EXPECT_EQ(app->call("open_link", {{"url", "https://example.com/" + std::string(2048 - 19, 'a')}}),
            std::unexpected(Answer("that link is not one this app opens")));
  EXPECT_TRUE(app->opened_links.empty());
}

TEST_F(SettingsCommands, OpenLinkReportsTheDesktopsReason) {
  // The harness's opener now fails with this text. The link itself is acceptable, so the reply is
  // the opener's reason after the fixed prefix.
  app->open_failure = "no application is registered for tinkerhaw links";
  EXPECT_EQ(app->call("open_link", {{"url", "tinkerhaw://open"}}),
            std::unexpected(
                Answer("cannot open the link: no application is registered for tinkerhaw links")));
}

}  // namespace
