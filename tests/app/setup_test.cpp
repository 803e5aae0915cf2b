/*
 * Starts the whole application through the harness on a data folder the test has laid out, then
 * checks the state it comes up with and the files it leaves. Files go in before the start, because
 * the start reads settings.json and work.json, moves an old credential.bin and sweeps leftover
 * temporaries. State is read through the managed parts, and disk effects by comparing raw bytes,
 * so an unwanted rewrite shows up too. The parameterised suites repeat one scenario over a table
 * whose name field becomes the test's suffix.
 */
#include "app/setup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data_folder_fixture.hpp"
#include "core/read_whole_file.hpp"
#include "core/settings_normalize.hpp"
#include "fakes/app_harness.hpp"
#include "fakes/http_server.hpp"

namespace {

namespace fs = std::filesystem;
using brindle::json;
using brindle::Settings;
using brindle::fakes::AppHarness;

class Setup : public DataFolderTest {
 protected:
  // The caller owns the running application. A bare start(); destroys it again at the end of that
  // statement, so such tests look at the disk after a full start and stop.
  std::unique_ptr<AppHarness> start() { return std::make_unique<AppHarness>(data); }

  // Makes only the data folder itself. A name such as credentials/mxv.bin needs its subfolder
  // created beforehand.
  void write_in_data(const std::string& name, std::string_view bytes) {
    fs::create_directories(data);
    write_bytes(data / name, bytes);
  }
};

TEST_F(Setup, FirstStartRunsOnNormalisedDefaultsAndCreatesNothing) {
  auto app = start();
  const auto& managed = app->managed();
  ASSERT_TRUE(managed.hook && managed.state && managed.desk && managed.work);
  EXPECT_EQ(managed.state->settings_snapshot(),
            brindle::normalize_settings(brindle::default_settings()));
  EXPECT_EQ(managed.state->settings_path(), data / "settings.json");
  EXPECT_TRUE(managed.work->sessions().empty());
  EXPECT_EQ(managed.work->path(), data / "work.json");
  EXPECT_EQ(managed.hook->hook_file(), dir / "tkh" / "hook.json");
  EXPECT_EQ(managed.hook->tkh_path(), std::nullopt);
  // Merely starting must not create the folder, so a first run that saves nothing leaves no trace
  // on disk.
  EXPECT_FALSE(fs::exists(data));
  EXPECT_TRUE(fs::is_empty(dir)) << "neither the data folder nor TKH's folder is made at start";
}

TEST_F(Setup, TheHttpClientIsTheApplicationsWithItsThirtySecondLimit) {
  brindle::fakes::FakeHttpServer server(
      [](const brindle::fakes::RecordedRequest&) { return brindle::fakes::FakeResponse{}; });
  auto app = start();
  const brindle::HttpClient& http = app->managed().state->http();
  EXPECT_EQ(http.config().user_agent, "BrindleDesktop/0.4.1");
  EXPECT_EQ(http.config().timeout, std::chrono::seconds(30));
  // Sends a real request, so the agent string is checked on the wire and not only in the
  // configuration. The assertion must stop the test on failure, since at(0) below would throw on
  // an empty list.
  ASSERT_TRUE(http.send({.url = server.url("/")}));
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "BrindleDesktop/0.4.1");
}

TEST_F(Setup, AnUnresolvableDataFolderFailsTheHookWithTheResolversText) {
  brindle::Runtime runtime(1, 1);
  brindle::fakes::RecordingSink events;
  auto secrets = std::make_shared<brindle::fakes::MemorySecretStore>();
  // Calls the hook directly because the harness takes a ready folder path, while this case passes
  // the error side of the expected value. That text must come back unchanged, with nothing created
  // under dir.
  auto managed = brindle::setup_hook({std::unexpected(std::string("the roaming folder is unknown")),
                                      dir / "tkh", secrets, runtime, events});
  ASSERT_FALSE(managed);
  EXPECT_EQ(managed.error(), "the roaming folder is unknown");
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Setup, SettingsAreNormalisedInMemoryButNotWrittenBack) {
  // Each member needs a different repair: the organisation is trimmed and lowercased to acme, 5
  // seconds is raised to 10, and the organisation with its trimmed name is added to known_orgs.
  const std::string text = R"({"org":"  Acme ","org_name":" Acme Ltd ","poll_seconds":5})";
  write_in_data("settings.json", text);
  auto app = start();
  Settings settings = app->managed().state->settings_snapshot();
  EXPECT_EQ(settings.org, "acme");
  EXPECT_EQ(settings.poll_seconds, 10u);
  EXPECT_EQ(settings.known_orgs, (std::map<std::string, std::string>{{"acme", "Acme Ltd"}}));
  EXPECT_EQ(read_bytes(data / "settings.json"), text);
}

TEST_F(Setup, AnUnreadableSettingsFileGivesTheDefaultsAndStaysAsItWas) {
  // A valid record with values unlike the defaults. If a reader accepted the good part and ignored
  // the rest, acme or 45 would show up in the snapshot.
  const std::string record = R"({"org":"acme","poll_seconds":45})";
  // Trailing spaces are legal JSON, so only the size can reject this text: 32 bytes of record plus
  // the whole limit is 32 bytes too many.
  const std::string past_the_cap = record + std::string(brindle::kOutsideFileLimit, ' ');
  for (const std::string& text :
       {record + " and more", record + "\n}", "\xEF\xBB\xBF" + record, past_the_cap}) {
    SCOPED_TRACE(text.substr(0, 40));
    // Starts each case from an empty folder, so a file set aside in one round cannot affect the
    // check in the next. The previous application is already gone, as it lives inside the loop
    // body.
    fs::remove_all(data);
    write_in_data("settings.json", text);
    auto app = start();
    EXPECT_EQ(app->managed().state->settings_snapshot(),
              brindle::normalize_settings(brindle::default_settings()));
    EXPECT_EQ(read_bytes(data / "settings.json"), text);
    EXPECT_FALSE(fs::exists(data / "settings.json.unreadable"))
        << "only a save keeps the file aside";
  }
}

TEST_F(Setup, ACompanionPathInTheSettingsReachesTheBridgeAtStart) {
  write_in_data("settings.json", R"({"tkh_path":"  /opt/tinkerhaw/tinkerhaw  "})");
  auto app = start();
  EXPECT_EQ(app->managed().hook->tkh_path(),
            std::optional<std::string>("/opt/tinkerhaw/tinkerhaw"));
}

// The legacy credential.bin and the layout around it before the start, and what the start leaves.
struct LegacyMove {
  // Fields are given by position in the table below, so their order matters. The first four
  // describe the folder before the start, the last two the expected outcome.
  const char* name;
  std::optional<std::string> org;  // the settings' org; none: no settings.json
  bool target_exists = false;      // credentials/<org>.bin is already there
  bool credentials_is_a_file = false;
  bool moved = false;
  std::string reported;  // on standard error; "<data>" stands for the data folder
};

class LegacyCredential : public Setup, public ::testing::WithParamInterface<LegacyMove> {};

TEST_P(LegacyCredential, MovesOnlyWhenTheOrganisationIsValidAndTheTargetIsFree) {
  const LegacyMove& c = GetParam();
  const std::string legacy_bytes = "not even a credential";  // moved as it is, never opened
  write_in_data("credential.bin", legacy_bytes);
  // An empty organisation still writes a settings file, which keeps that case apart from having no
  // file at all.
  if (c.org) write_in_data("settings.json", json{{"org", *c.org}}.dump());
  // The same target serves every row, since both organisations that allow a move, "mxv" and "  MXV
  // ", normalise to mxv.
  fs::path target = data / "credentials" / "mxv.bin";
  if (c.target_exists) {
    fs::create_directories(target.parent_path());
    write_bytes(target, "newer");
  }
  // A plain file where the folder should be makes creating the folder fail, even for a test run as
  // root, which permission bits would not stop.
  if (c.credentials_is_a_file) write_bytes(data / "credentials", "");

  // Capture has to begin before the start, because the move and its report happen during it.
  testing::internal::CaptureStderr();
  auto app = start();
  std::string reported = testing::internal::GetCapturedStderr();

  std::string expected = c.reported;
  // The folder's path is known only at run time, so the 6 characters of the placeholder are
  // swapped for it here. Rows with no expected text contain no placeholder and must match silence
  // exactly.
  if (auto at = expected.find("<data>"); at != std::string::npos)
    expected.replace(at, 6, data.string());
  EXPECT_EQ(reported, expected);
  if (c.moved) {
    EXPECT_FALSE(fs::exists(data / "credential.bin"));
    EXPECT_EQ(read_bytes(target), legacy_bytes);
  } else {
    EXPECT_EQ(read_bytes(data / "credential.bin"), legacy_bytes);
    // When credentials is a plain file, a path below it counts as not found, so exists returns
    // false here instead of throwing.
    EXPECT_EQ(fs::exists(target), c.target_exists);
    if (c.target_exists) {
      EXPECT_EQ(read_bytes(target), "newer");
    }
  }
}

// Only the last row expects output: a missing, empty or invalid organisation and an occupied
// target leave the old file in place without a word. The underscore in mxv_old and the final
// hyphen in mxv- make those names invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyCredential,
    ::testing::Values(
        LegacyMove{"valid_org", "mxv", false, false, true, ""},
        LegacyMove{"org_cleaned_first", "  MXV ", false, false, true, ""},
        LegacyMove{"target_exists", "mxv", true, false, false, ""},
        LegacyMove{"no_settings", std::nullopt, false, false, false, ""},
        LegacyMove{"empty_org", "", false, false, false, ""},
        LegacyMove{"invalid_org", "mxv_old", false, false, false, ""},
        LegacyMove{"org_ending_in_hyphen", "mxv-", false, false, false, ""},
        LegacyMove{"credentials_folder_cannot_be_made", "mxv", false, true, false,
                   "[auth] cannot create <data>/credentials: Not a directory (os error 20)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Setup, AMovedCredentialIsNotTouchedOnTheNextStart) {
  write_in_data("settings.json", R"({"org":"mxv"})");
  write_in_data("credential.bin", "legacy");
  start();
  ASSERT_EQ(read_bytes(data / "credentials" / "mxv.bin"), "legacy");

  testing::internal::CaptureStderr();
  // With the old file gone there is nothing to move, so the second start must neither report
  // anything nor replace the credential.
  start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(data / "credential.bin"));
  EXPECT_EQ(read_bytes(data / "credentials" / "mxv.bin"), "legacy");
}

// Being present is not enough for a move: the entry must be a regular file. The credentials folder
// must not be created either, as there is nothing to put in it.
TEST_F(Setup, ALegacyFolderNamedLikeTheFileIsNotMoved) {
  write_in_data("settings.json", R"({"org":"mxv"})");
  fs::create_directories(data / "credential.bin");
  start();
  EXPECT_TRUE(fs::is_directory(data / "credential.bin"));
  EXPECT_FALSE(fs::exists(data / "credentials"));
}

TEST_F(Setup, TemporariesThatKilledSavesLeftBesideOurFilesAreRemovedAndNothingElse) {
  // A temporary is one of our own file names followed by a dot and digits. For credentials the
  // name must be a valid organisation plus .bin, so acme-2.bin.1 qualifies.
  const std::vector<std::string> ours = {
      "settings.json.12",         "work.json.0",
      "yeslane.bin.3082118741",   "credentials/mxv.bin.77",
      "credentials/acme-2.bin.1", "finish.json.4",
  };
  // Near misses that must survive: no digits or a letter among them, a foreign name, a number
  // after .unreadable, an invalid organisation (-x) and a wrong extension. The ten-digit
  // 3082118741 above is removed, while the eleven-digit 12345678901 stays.
  const std::vector<std::string> others = {
      "settings.json",         "settings.json.unreadable.2",
      "work.json.unreadable",  "work.json.unreadable.2",
      "yeslane.bin",           "yeslane.bin.unreadable",
      "work.json.1a",          "work.json.",
      "notes.txt.5",           "credentials/mxv.bin",
      "credentials/-x.bin.3",  "credentials/mxv.json.3",
      "work.json.12345678901", "finish.json",
  };
  fs::create_directories(data / "credentials");
  for (const auto& name : ours) write_bytes(data / name, "left by a killed save");
  for (const auto& name : others) write_bytes(data / name, "{}");
  fs::create_directories(data / "work.json.9");  // a folder is never a temporary of ours
  fs::create_symlink(data / "notes.txt.5", data / "work.json.8");  // nor a link

  start();
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(data / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(data / name)) << name;
  EXPECT_TRUE(fs::is_directory(data / "work.json.9"));
  // Looks at the link itself, not at what it points to, so it proves the link was kept rather than
  // its target.
  EXPECT_TRUE(fs::is_symlink(data / "work.json.8"));
}

struct NotAFile {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*put)(const fs::path&);
};

// Puts a FIFO or a folder where a data file belongs. Opening a FIFO for reading normally blocks
// until a writer appears, so one careless open could hang the application.
class AFileOfOursThatIsNoFile : public Setup, public ::testing::WithParamInterface<NotAFile> {
 protected:
  // What the start and the page's first commands answer; should any of them wait on a FIFO, the
  // test opens its other end until they end, and fails.
  std::vector<brindle::fakes::PageResult> start_and_ask(const fs::path& fifo) {
    // Runs on its own thread so that this one can watch the time. The harness is built and
    // destroyed there, which puts shutdown under the same limit.
    auto answering = std::async(std::launch::async, [this] {
      AppHarness app(data);
      std::vector<brindle::fakes::PageResult> answers;
      for (const auto& [command, args] : kCommands) answers.push_back(app.call(command, args));
      return answers;
    });
    if (answering.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Records the failure without returning: the worker must still be released, because the
      // future's destructor would otherwise wait for it forever.
      ADD_FAILURE() << "waits on " << fifo.filename();
      while (answering.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // Without blocking, this open fails while no reader waits on the FIFO. Once it succeeds,
        // the blocked reader gets through, and closing gives it end of file. The loop repeats
        // because a later command may block on the same file again.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
      }
    }
    return answering.get();
  }

  // Between them they read every file of the folder.
  inline static const std::vector<std::pair<std::string, json>> kCommands = {
      {"settings_get", json::object()},   {"work_list", json::object()},
      {"auth_status", json::object()},    {"finish_runs_get", {{"org", "acme"}}},
      {"yeslane_status", json::object()},
  };
};

TEST_P(AFileOfOursThatIsNoFile, HoldsNeitherTheStartNorTheCommandsThatReadIt) {
  for (const std::string name : {"settings.json", "work.json", "work.journal", "finish.json",
                                 "credentials/acme.bin", "yeslane.bin"}) {
    SCOPED_TRACE(name);
    fs::remove_all(data);
    fs::create_directories(data / "credentials");
    // Names an organisation so that credentials/acme.bin is the credential the commands look for.
    // It is skipped when settings.json is itself the entry under test.
    if (name != "settings.json") write_bytes(data / "settings.json", R"({"org":"acme"})");
    GetParam().put(data / name);

    auto answers = start_and_ask(data / name);
    // Answers were pushed in the order of kCommands, so one index serves both.
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const std::string& command = kCommands[i].first;
      // The one pairing that must report an error. In the other pairings the command still has to
      // answer.
      if (command == "yeslane_status" && name == "yeslane.bin") {
        ASSERT_FALSE(answers[i]);
        EXPECT_TRUE(answers[i].error().get<std::string>().starts_with("cannot read yeslane.bin: "))
            << answers[i].error();
      } else {
        EXPECT_TRUE(answers[i]) << command << ": " << answers[i].error();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AFileOfOursThatIsNoFile,
    ::testing::Values(
        NotAFile{"fifo", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        NotAFile{"folder", [](const fs::path& path) { fs::create_directory(path); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Pairs the raw text of work.json with the sessions expected after the start, where an empty list
// means the file was rejected or held none.
struct WorkFile {
  const char* name;
  std::string text;
  brindle::Sessions sessions;
};

class WorkSessionsAtStart : public Setup, public ::testing::WithParamInterface<WorkFile> {};

TEST_P(WorkSessionsAtStart, ReadsTheListOrNothing) {
  const WorkFile& c = GetParam();
  write_in_data("work.json", c.text);
  auto app = start();
  EXPECT_EQ(app->managed().work->sessions(), c.sessions);
  EXPECT_EQ(read_bytes(data / "work.json"), c.text) << "reading never rewrites work.json";
}

// Members not named here keep their defaults, and the comparison covers whole sessions, so the
// read must not fill in anything else.
const brindle::Session kSession{.task_id = 7, .status = "running"};

// Two shapes are accepted: an object with a sessions list, and an array whose first element is
// that list. A list is taken whole or not at all: a 3 after the session with task_id 7 gives no
// sessions, not one.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkSessionsAtStart,
    ::testing::Values(
        WorkFile{"object_with_sessions",
                 R"({"sessions":[{"task_id":7,"status":"running","pending_writes":[]}]})",
                 {kSession}},
        WorkFile{
            "other_members_ignored",
            R"({"version":3,"sessions":[{"task_id":7,"status":"running","pending_writes":[]}]})",
            {kSession}},
        WorkFile{"array_holding_the_list",
                 R"([[{"task_id":7,"status":"running","pending_writes":[]}]])",
                 {kSession}},
        WorkFile{"no_sessions_member", R"({"version":3})", {}},
        WorkFile{"empty_list", R"({"sessions":[]})", {}},
        WorkFile{"sessions_null", R"({"sessions":null})", {}},
        WorkFile{"unparsable", R"({"sessions":[{"task_id":7})", {}},
        WorkFile{"text_after_the_value", R"({"sessions":[{"task_id":7}]} x)", {}},
        WorkFile{"a_session_not_an_object", R"({"sessions":[{"task_id":7},3]})", {}},
        WorkFile{"one_bad_session", R"({"sessions":[{"task_id":7},{"task_id":"8"}]})", {}},
        WorkFile{"sessions_not_a_list", R"({"sessions":{"task_id":7}})", {}},
        WorkFile{"empty_file", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
