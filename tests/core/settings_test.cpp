/*
 * Checks how a Settings record is read from JSON, written back and kept on disk, and where the
 * machine name comes from. The readers give either a record or an error text, and the tests
 * compare both. Reading starts from a parsed value or from raw text; raw text is needed for faults
 * that parsing into a json value would hide, such as a repeated key. The file tests combine the
 * pretty writer with save_settings and load_settings in a temporary folder. Default records
 * contain the machine name, so it is fixed before a record is built.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "environment_fixture.hpp"
#include "temp_folder_fixture.hpp"

namespace {

using brindle::default_settings;
using json = nlohmann::json;
using brindle::Settings;
using brindle::settings_from_text;
using brindle::settings_from_value;
using brindle::settings_to_json;
using brindle::settings_to_pretty_json;

// Every test runs with a known machine name, so default records compare equal.
class SettingsTest : public ::testing::Test {
 protected:
  // default_settings() looks up the machine name when it is called, so the variables must be set
  // before a test builds its first record.
  SettingsTest() {
    environment.set("COMPUTERNAME", "TEST-PC");
    environment.set("HOSTNAME", std::nullopt);
  }
  ScopedEnvironment environment;
};

// Reports a failed read without stopping and hands back a plain Settings{}, because gtest's ASSERT
// macros cannot be used in a function that returns a value. The error text is fetched only when
// the check fails. Malformed JSON throws in json::parse before the reader is reached.
Settings read_value(const std::string& json_text) {
  auto settings = settings_from_value(json::parse(json_text));
  EXPECT_TRUE(settings) << settings.error();
  return settings.value_or(Settings{});
}

// A read that succeeds yields a fixed sentence, so the caller's comparison fails with a readable
// text and error() is not called on a result that holds a record.
std::string read_error(const std::string& json_text) {
  auto settings = settings_from_value(json::parse(json_text));
  return settings ? "read without failing" : settings.error();
}

// Shared sample for the array, writing and file tests. The golden file holds its pretty form, so a
// change here needs the same change there. tkh_path must stay set: it is left out when absent, and
// the array form would then have 20 elements with the later ones shifted.
Settings populated() {
  Settings settings = default_settings();
  settings.org = "acme";
  settings.org_name = "Acme \"Ltd\" \u00E9/";
  settings.known_orgs = {{"b", "Bee"}, {"a", "Ay"}};
  settings.poll_seconds = 45;
  settings.codebases = {{"12", {"C:\\src\\app", "/home/me/app"}}, {"7", {}}};
  settings.tkh_path = "C:\\Tools\\tkh.exe";
  settings.work_agents = {{"12", "claude"}};
  settings.notify_finished = false;
  settings.accept_work_requests = true;
  settings.ticket_work.reliance = -2;
  settings.ticket_work.claudeLead = false;
  settings.autopilot.mode = "idle";
  settings.autopilot.board = 42;
  return settings;
}

// The same record in array form: the object's values in declaration order (all 21 of them
// when `tkh_path` is present).
json as_array(const Settings& settings) {
  // ordered_json keeps the keys as written, whereas a plain json object would sort them and put
  // the values in the wrong positions.
  auto object = nlohmann::ordered_json::parse(settings_to_json(settings));
  json array = json::array();
  // Dumping and parsing again turns the ordered_json value into a plain json one. Nested records
  // stay objects and are still read by name.
  for (const auto& [key, value] : object.items()) array.push_back(json::parse(value.dump()));
  return array;
}

using SettingsReading = SettingsTest;

TEST_F(SettingsReading, EmptyObjectAndEmptyArrayGiveTheDefaults) {
  EXPECT_EQ(read_value("{}"), default_settings());
  EXPECT_EQ(read_value("[]"), default_settings());
  EXPECT_EQ(default_settings().desk_label, "TEST-PC");
}

TEST_F(SettingsReading, AGivenFieldLeavesTheOthersAtTheirDefaults) {
  Settings expected = default_settings();
  expected.org = "acme";
  EXPECT_EQ(read_value(R"({"org":"acme"})"), expected);

  expected = default_settings();
  expected.ticket_work.agent = "coder";
  EXPECT_EQ(read_value(R"({"ticket_work":{"agent":"coder"}})"), expected);
}

TEST_F(SettingsReading, AMissingDeskLabelIsTheMachineName) {
  EXPECT_EQ(read_value(R"({"org":"acme"})").desk_label, "TEST-PC");
  // The second read must see the new name, so the default cannot be computed once and kept.
  environment.set("COMPUTERNAME", "OTHER-PC");
  EXPECT_EQ(read_value(R"({"org":"acme"})").desk_label, "OTHER-PC");
}

TEST_F(SettingsReading, UnknownKeysAreIgnoredAndNotWrittenBack) {
  // Keys are matched exactly, including case and spelling: "Org" is not org, and claude_lead is
  // not claudeLead, so neither changes a default.
  Settings settings = read_value(R"({
    "Org": "caps", "extra": {"nested": [1, {"a": null}]}, "more": [[], {}],
    "ticket_work": {"claude_lead": false, "Agent": "x"}
  })");
  EXPECT_EQ(settings, default_settings());
  std::string written = settings_to_json(settings);
  for (const char* key : {"\"Org\"", "extra", "more", "claude_lead", "\"Agent\""})
    EXPECT_EQ(written.find(key), std::string::npos) << key;
}

TEST_F(SettingsReading, NullMeansAbsentForTheTwoOptionalFields) {
  Settings settings = read_value(R"({"tkh_path":null,"autopilot":{"board":null}})");
  EXPECT_EQ(settings.tkh_path, std::nullopt);
  EXPECT_EQ(settings.autopilot.board, std::nullopt);
  settings = read_value(R"({"tkh_path":"C:\\tkh.exe","autopilot":{"board":7}})");
  EXPECT_EQ(settings.tkh_path, "C:\\tkh.exe");
  EXPECT_EQ(settings.autopilot.board, 7u);
}

struct BadValue {
  std::string json_text;
  std::string message;
};

class SettingsReadingFailure : public SettingsTest,
                               public ::testing::WithParamInterface<BadValue> {};

// The comparison is with the full text. The message gives the value found and the expected type
// but not the key, so the same fault in different fields has the same text.
TEST_P(SettingsReadingFailure, NamesWhatWasFoundAndWhatTheFieldTakes) {
  EXPECT_EQ(read_error(GetParam().json_text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    NullInARequiredField, SettingsReadingFailure,
    ::testing::Values(
        BadValue{R"({"org":null})", "invalid type: null, expected a string"},
        BadValue{R"({"known_orgs":null})", "invalid type: null, expected a map"},
        BadValue{R"({"poll_seconds":null})", "invalid type: null, expected u64"},
        BadValue{R"({"codebases":null})", "invalid type: null, expected a map"},
        BadValue{R"({"desk_label":null})", "invalid type: null, expected a string"},
        BadValue{R"({"notify_failed":null})", "invalid type: null, expected a boolean"},
        BadValue{R"({"ticket_work":null})", "invalid type: null, expected struct TicketWork"},
        BadValue{R"({"ticket_work":{"reliance":null}})", "invalid type: null, expected i64"},
        BadValue{R"({"autopilot":null})", "invalid type: null, expected struct Autopilot"},
        BadValue{R"({"autopilot":{"max_runs":null}})", "invalid type: null, expected u32"},
        BadValue{R"({"yeslane_url":null})", "invalid type: null, expected a string"}));

// Two wordings are kept apart: a whole number outside the field's range is an invalid value, while
// a fraction or a string is an invalid type. 4294967296 is 2^32, one more than u32 can hold.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SettingsReadingFailure,
    ::testing::Values(
        BadValue{R"({"poll_seconds":-1})", "invalid value: integer `-1`, expected u64"},
        BadValue{R"({"poll_seconds":30.5})", "invalid type: floating point `30.5`, expected u64"},
        BadValue{R"({"poll_seconds":"30"})", "invalid type: string \"30\", expected u64"},
        BadValue{R"({"autopilot":{"idle_minutes":4294967296}})",
                 "invalid value: integer `4294967296`, expected u32"},
        BadValue{R"({"autopilot":{"board":-3}})", "invalid value: integer `-3`, expected u64"},
        BadValue{R"({"ticket_work":{"reliance":1.5}})",
                 "invalid type: floating point `1.5`, expected i64"}));

// The innermost mismatch is reported, so a number inside known_orgs is measured against a string
// and not a map. Strings are quoted and escaped again in the message: the JSON text C:\\src is
// read as C:\src and printed with two backslashes.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SettingsReadingFailure,
    ::testing::Values(
        BadValue{R"("settings")", "invalid type: string \"settings\", expected struct Settings"},
        BadValue{"5", "invalid type: integer `5`, expected struct Settings"},
        BadValue{"null", "invalid type: null, expected struct Settings"},
        BadValue{R"({"ticket_work":true})",
                 "invalid type: boolean `true`, expected struct TicketWork"},
        BadValue{R"({"autopilot":"on"})", "invalid type: string \"on\", expected struct Autopilot"},
        BadValue{R"({"org":1})", "invalid type: integer `1`, expected a string"},
        BadValue{R"({"notify_finished":"yes"})",
                 "invalid type: string \"yes\", expected a boolean"},
        BadValue{R"({"known_orgs":["acme"]})", "invalid type: sequence, expected a map"},
        BadValue{R"({"known_orgs":{"acme":1}})", "invalid type: integer `1`, expected a string"},
        BadValue{R"({"work_agents":{"12":{}}})", "invalid type: map, expected a string"},
        BadValue{R"({"codebases":{"12":"C:\\src"}})",
                 "invalid type: string \"C:\\\\src\", expected a sequence"},
        BadValue{R"({"codebases":{"12":["ok",false]}})",
                 "invalid type: boolean `false`, expected a string"},
        BadValue{R"({"tkh_path":[]})", "invalid type: sequence, expected a string"}));

TEST_F(SettingsReading, NumbersAreNotClampedOrCleaned) {
  // The numbers include the largest u64 and u32 values. The reader checks that a value fits its
  // type; bringing it into the useful range is left to normalize_settings.
  Settings settings = read_value(R"({"poll_seconds":18446744073709551615,
    "ticket_work":{"reliance":-9,"model":" Weird "},"autopilot":{"idle_minutes":4294967295,"mode":"sometimes"}})");
  EXPECT_EQ(settings.poll_seconds, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(settings.ticket_work.reliance, -9);
  EXPECT_EQ(settings.ticket_work.model, " Weird ");
  EXPECT_EQ(settings.autopilot.idle_minutes, 4294967295u);
  EXPECT_EQ(settings.autopilot.mode, "sometimes");
}

TEST_F(SettingsReading, ArrayFormTakesFieldsByPosition) {
  Settings expected = populated();
  json array = as_array(expected);
  ASSERT_EQ(array.size(), 21u);
  EXPECT_EQ(read_value(array.dump()), expected);

  array.push_back("one too many");
  EXPECT_EQ(read_error(array.dump()), "invalid length 22, expected fewer elements in array");

  Settings partial = default_settings();
  partial.org = "acme";
  partial.org_name = "Acme";
  EXPECT_EQ(read_value(R"(["acme","Acme"])"), partial);
  EXPECT_EQ(read_error(R"(["acme",3])"), "invalid type: integer `3`, expected a string");
}

TEST_F(SettingsReading, NestedRecordsHaveTheirOwnArrayForm) {
  // Two elements set agent and reliance, and the remaining three take the defaults opus, high and
  // true. Autopilot is given all five, so a sixth is refused.
  Settings settings = read_value(R"({"ticket_work":["coder",2],"autopilot":["on",5,3,false,9]})");
  EXPECT_EQ(settings.ticket_work, (brindle::TicketWork{"coder", 2, "opus", "high", true}));
  EXPECT_EQ(settings.autopilot, (brindle::Autopilot{"on", 5, 3, false, 9}));
  EXPECT_EQ(read_error(R"({"autopilot":["on",5,3,false,9,1]})"),
            "invalid length 6, expected fewer elements in array");
}

using SettingsText = SettingsTest;

TEST_F(SettingsText, ReadsLikeTheValueReader) {
  auto settings = settings_from_text(" {\"org\":\"acme\",\"known_orgs\":{\"acme\":\"Acme\"}} \r\n");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->org, "acme");
  EXPECT_EQ(settings->known_orgs.at("acme"), "Acme");
}

TEST_F(SettingsText, RefusesWhatAFileMustNotHold) {
  // The cases cover an empty text, a byte order mark, a second document, trailing text, a byte
  // that is not UTF-8, a trailing NUL and wrong types. The NUL case needs its explicit length of
  // 12, eleven characters plus the NUL, as the constructor would otherwise stop before it.
  for (std::string text : {std::string(""), std::string("\xEF\xBB\xBF{}"), std::string("{} {}"),
                           std::string("{\"org\":\"a\"} x"), std::string("{\"org\":\"\xFF\"}"),
                           std::string("{\"org\":\"a\"}\0", 12),
                           std::string("{\"poll_seconds\":30.5}"), std::string("[1]")}) {
    EXPECT_FALSE(settings_from_text(text)) << text;
  }
}

TEST_F(SettingsText, RefusesAKeyRepeatedInARecord) {
  // Raw text is used because json::parse keeps only the last of two equal keys, so a json value
  // could not carry the repetition to the reader.
  EXPECT_EQ(settings_from_text(R"({"org":"a","org":"b"})").error(), "duplicate field `org`");
  EXPECT_EQ(settings_from_text(R"({"ticket_work":{"model":"a","model":"b"}})").error(),
            "duplicate field `model`");
  json array = as_array(populated());
  std::string text = array.dump();
  // Index 18 is the nineteenth field, counting tkh_path. Its dump has the same compact form as
  // inside the whole array, so the text search finds it, and the replacement puts a repeated key
  // into a nested record of the array form.
  std::string ticket_work = array[18].dump();
  text.replace(text.find(ticket_work), ticket_work.size(), R"({"agent":"a","agent":"b"})");
  EXPECT_EQ(settings_from_text(text).error(), "duplicate field `agent`");
}

TEST_F(SettingsText, AKeyRepeatedInAMapKeepsItsLastValue) {
  // Map keys are data and not field names, so a repetition is accepted here. The later list for 9
  // replaces the first and is not joined to it.
  auto settings = settings_from_text(
      R"({"known_orgs":{"a":"1","a":"2"},"codebases":{"9":["x"],"9":["y"]},"work_agents":{"k":"p","k":"q"}})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->known_orgs.at("a"), "2");
  EXPECT_EQ(settings->codebases.at("9"), std::vector<std::string>{"y"});
  EXPECT_EQ(settings->work_agents.at("k"), "q");
}

using SettingsWriting = SettingsTest;

TEST_F(SettingsWriting, PrettyFormMatchesTheGoldenFile) {
  std::string golden = read_bytes(std::filesystem::path(BRINDLE_SOURCE_DIR) /
                                  "tests/core/golden/settings.pretty.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(settings_to_pretty_json(populated()), golden);
}

TEST_F(SettingsWriting, CompactFormHasNoWhiteSpace) {
  // The expected text also fixes the order of the fields and two forms of absence: tkh_path has no
  // key at all, while board is written as null. A default changed in the record has to be changed
  // here too.
  EXPECT_EQ(
      settings_to_json(default_settings()),
      R"({"org":"","org_name":"","known_orgs":{},"quibb_domain":"id.fenwharf.cloud",)"
      R"("vrel_base_url":"https://brindle.fenwharf.cloud/app","quibb_issuer":"",)"
      R"("quibb_client_id":"brindle-desktop-pkce-client","poll_seconds":30,"codebases":{},)"
      R"("desk_label":"TEST-PC","work_agent_default":"","work_agents":{},"notify_needs_you":true,)"
      R"("notify_finished":true,"notify_failed":true,"accept_work_requests":false,)"
      R"("share_desk_with_org":false,"ticket_work":{"agent":"veldra","reliance":4,"model":"opus",)"
      R"("effort":"high","claudeLead":true},"autopilot":{"mode":"off","idle_minutes":15,)"
      R"("max_runs":2,"finish_running":true,"board":null},"yeslane_url":"https://yeslane.fenwharf.cloud"})");
}

TEST_F(SettingsWriting, MapsAreWrittenInByteOrderOfTheirKeys) {
  Settings settings = default_settings();
  settings.known_orgs = {{"b", "B"}, {"a", "A"}, {"a-2", ""}, {"\u00E9", "E"}, {"Z", "z"}};
  EXPECT_NE(settings_to_json(settings).find("\"known_orgs\":{\"Z\":\"z\",\"a\":\"A\",\"a-2\":\"\","
                                            "\"b\":\"B\",\"\u00E9\":\"E\"}"),
            std::string::npos);
}

struct Escape {
  std::string text;
  std::string written;
};

class SettingsEscaping : public SettingsTest, public ::testing::WithParamInterface<Escape> {};

TEST_P(SettingsEscaping, StringsAreEscapedAsJsonRequiresAndNoMore) {
  Settings settings = default_settings();
  settings.org_name = GetParam().text;
  EXPECT_NE(settings_to_json(settings).find("\"org_name\":\"" + GetParam().written + "\","),
            std::string::npos)
      << settings_to_json(settings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsEscaping,
    ::testing::Values(Escape{"C:\\src\\app", R"(C:\\src\\app)"},
                      Escape{"say \"hi\"", R"(say \"hi\")"}, Escape{"\b\f\n\r\t", R"(\b\f\n\r\t)"},
                      Escape{std::string("\x00\x01\x1b\x1f", 4), R"(\u0000\u0001\u001b\u001f)"},
                      Escape{"\x7f/\u00E9\u2028\U0001F600", "\x7f/\u00E9\u2028\U0001F600"}));

TEST_F(SettingsWriting, AnAbsentCompanionPathIsLeftOutAndAnAbsentBoardIsNull) {
  Settings settings = default_settings();
  for (const std::string& text : {settings_to_json(settings), settings_to_pretty_json(settings)}) {
    EXPECT_EQ(text.find("tkh_path"), std::string::npos);
    EXPECT_NE(text.find("null"), std::string::npos);
  }
  EXPECT_NE(settings_to_pretty_json(settings).find("\"board\": null\n"), std::string::npos);
}

TEST_F(SettingsWriting, EmptyMapsAndListsAreWrittenClosed) {
  Settings settings = default_settings();
  settings.codebases = {{"1", {}}};
  std::string pretty = settings_to_pretty_json(settings);
  EXPECT_NE(pretty.find("\n  \"known_orgs\": {},\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"codebases\": {\n    \"1\": []\n  },\n"), std::string::npos);
}

// Whole records are compared, but a field lost by the writer or the reader shows only if
// populated() gives it a value other than its default.
TEST_F(SettingsWriting, WhatIsWrittenReadsBackEqual) {
  Settings settings = populated();
  settings.org_name = std::string("\x01 odd \"\\ \u2028", 14);
  EXPECT_EQ(settings_from_text(settings_to_pretty_json(settings)).value(), settings);
  EXPECT_EQ(settings_from_text(settings_to_json(settings)).value(), settings);
}

// No value means an unset variable or, for the file, one that is not created.
struct MachineCase {
  std::optional<std::string> computername;
  std::optional<std::string> hostname;
  std::optional<std::string> hostname_file;
  std::string name;
};

class MachineName : public TempFolderTest, public ::testing::WithParamInterface<MachineCase> {
 protected:
  ScopedEnvironment environment;
};

TEST_P(MachineName, TakesTheFirstSourceThatIsSet) {
  const MachineCase& c = GetParam();
  environment.set("COMPUTERNAME", c.computername);
  environment.set("HOSTNAME", c.hostname);
  auto file = dir / "hostname";
  if (c.hostname_file) write_bytes(file, *c.hostname_file);
  EXPECT_EQ(brindle::machine_name(file), c.name);
}

// A COMPUTERNAME that is set but blank still shuts out HOSTNAME: the file is asked next, so "   "
// with host1 and a file gives file-host. HOSTNAME is used only when COMPUTERNAME is unset or not
// valid UTF-8. When the file gives no name either, the result is the fixed text "this computer".
// Names are trimmed, Unicode spaces included.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineName,
    ::testing::Values(MachineCase{"  PC-7  ", "host1", "file-host", "PC-7"},
                      MachineCase{std::nullopt, "host1", "file-host", "host1"},
                      MachineCase{"   ", "host1", "  file-host\n", "file-host"},
                      MachineCase{"   ", "host1", std::nullopt, "this computer"},
                      MachineCase{"   ", "host1", " \n", "this computer"},
                      MachineCase{std::nullopt, std::nullopt, std::nullopt, "this computer"},
                      MachineCase{std::nullopt, std::nullopt, "box-1\n", "box-1"},
                      MachineCase{std::nullopt, " \t", "box-1\n", "box-1"},
                      MachineCase{"\u3000PC\u00A0", "host1", std::nullopt, "PC"},
                      // A value that is not valid UTF-8 is passed over, like an unset one.
                      MachineCase{"\xFF", "host1", std::nullopt, "host1"},
                      MachineCase{std::nullopt, std::nullopt, "\xFF\n", "this computer"}));

// Contents of settings.json that do not load.
const std::vector<std::string> kUnreadableFiles = {
    "",
    "{broken",
    "\xEF\xBB\xBF{\"org\":\"acme\"}",
    "{\"org\":\"acme\",\"org\":\"acme\"}",
    "{\"org\":\"acme\"} trailing",
    "{\"poll_seconds\":-1}",
    "{\"org\":\"\xC3\x28\"}",
};

class SettingsFile : public TempFolderTest {
 protected:
  SettingsFile() {
    environment.set("COMPUTERNAME", "TEST-PC");
    environment.set("HOSTNAME", std::nullopt);
  }
  std::size_t files_in(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator{}));
  }
  ScopedEnvironment environment;
  std::filesystem::path path = dir / "settings.json";
  // The name save_settings gives to the first file it sets aside; the next one gets a number when
  // this name is taken.
  std::filesystem::path aside = dir / "settings.json.unreadable";
};

TEST_F(SettingsFile, SavingCreatesMissingFoldersAndWritesThePrettyForm) {
  auto nested = dir / "roaming" / "cloud.fenwharf.brindle" / "settings.json";
  ASSERT_TRUE(brindle::save_settings(nested, populated()));
  EXPECT_EQ(read_bytes(nested), settings_to_pretty_json(populated()));
  // A single entry shows that no temporary file or set-aside copy is left behind.
  EXPECT_EQ(files_in(nested.parent_path()), 1u);
  EXPECT_EQ(brindle::load_settings(nested), populated());
}

TEST_F(SettingsFile, AReadableFileIsReplacedWithoutACopy) {
  ASSERT_TRUE(brindle::save_settings(path, default_settings()));
  ASSERT_TRUE(brindle::save_settings(path, populated()));
  EXPECT_EQ(read_bytes(path), settings_to_pretty_json(populated()));
  EXPECT_EQ(files_in(dir), 1u);
}

TEST_F(SettingsFile, AnUnreadableFileIsKeptAsideBeforeTheFirstSaveReplacesIt) {
  for (const std::string& unreadable : kUnreadableFiles) {
    // Frees the plain name for this round; with the last round's copy still there, the new one
    // would be numbered instead. Removing a file that does not exist is no error.
    std::filesystem::remove(aside);
    write_bytes(path, unreadable);
    ASSERT_TRUE(brindle::save_settings(path, default_settings()));
    EXPECT_EQ(read_bytes(aside), unreadable);
    EXPECT_EQ(read_bytes(path), settings_to_pretty_json(default_settings()));

    // The next save finds a good file: the copy stays as it was.
    ASSERT_TRUE(brindle::save_settings(path, populated()));
    EXPECT_EQ(read_bytes(aside), unreadable);
    EXPECT_EQ(read_bytes(path), settings_to_pretty_json(populated()));
    EXPECT_EQ(files_in(dir), 2u);
  }
}

TEST_F(SettingsFile, EachUnreadableFileIsKeptUnderANameOfItsOwn) {
  write_bytes(path, kUnreadableFiles[0]);
  ASSERT_TRUE(brindle::save_settings(path, default_settings()));
  write_bytes(path, kUnreadableFiles[1]);
  ASSERT_TRUE(brindle::save_settings(path, populated()));
  EXPECT_EQ(read_bytes(aside), kUnreadableFiles[0]);
  // The first copy must survive, so the second gets the suffix .2.
  EXPECT_EQ(read_bytes(dir / "settings.json.unreadable.2"), kUnreadableFiles[1]);
  EXPECT_EQ(brindle::load_settings(path), populated());
}

TEST_F(SettingsFile, AFileWhoseBytesCannotBeReadIsMovedAsideWhole) {
  // A folder in place of the file has no bytes to read, so it is moved together with its contents,
  // as the check of the inner file shows.
  std::filesystem::create_directory(path);
  write_bytes(path / "inside", "kept");
  ASSERT_TRUE(brindle::save_settings(path, populated()));
  EXPECT_EQ(read_bytes(aside / "inside"), "kept");
  EXPECT_EQ(brindle::load_settings(path), populated());
}

TEST_F(SettingsFile, AFolderThatCannotBeCreatedIsNamedWithTheSystemsReason) {
  // A plain file as a parent makes the folder creation fail with ENOTDIR, error 20 on Linux. The
  // message names the folder and not the settings file, since the failure comes before writing.
  write_bytes(dir / "plain-file", "");
  auto folder = dir / "plain-file" / "data";
  auto saved = brindle::save_settings(folder / "settings.json", default_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "cannot create " + folder.string() + ": Not a directory (os error 20)");
}

TEST_F(SettingsFile, AFileThatCannotBeWrittenIsNamedWithTheReason) {
  // The parent folder exists, so this gets past the step that creates folders and fails on the
  // file itself.
  auto saved = brindle::save_settings("/proc/brindle-settings.json", default_settings());
  ASSERT_FALSE(saved);
  // /proc takes no new files, not even from root.
  EXPECT_EQ(saved.error(),
            "cannot write /proc/brindle-settings.json: No such file or directory (os error 2)");
}

TEST_F(SettingsFile, LoadingAMissingOrUnreadableFileGivesTheDefaultsAndLeavesTheFile) {
  EXPECT_EQ(brindle::load_settings(path), default_settings());
  for (const std::string& unreadable : kUnreadableFiles) {
    write_bytes(path, unreadable);
    EXPECT_EQ(brindle::load_settings(path), default_settings());
    // Loading changes nothing on disk; setting the bad file aside is left to the next save.
    EXPECT_EQ(read_bytes(path), unreadable);
  }
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(brindle::load_settings(path), default_settings());
}

TEST_F(SettingsFile, LoadingDoesNotCleanValues) {
  // Both values would change in normalize_settings, to acme and 10, so loading must not apply it.
  write_bytes(path, R"({"org":" Acme ","poll_seconds":5})");
  Settings settings = brindle::load_settings(path);
  EXPECT_EQ(settings.org, " Acme ");
  EXPECT_EQ(settings.poll_seconds, 5u);
}

}  // namespace
