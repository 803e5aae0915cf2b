/*
 * Pins how the text of hook.json becomes a record, how a record yields an address, and how the
 * companion's program is found on disk. The text cases need no file: they check syntax, field
 * types and the wording of refusals. The ReadHookFile cases put the same kind of text on disk and
 * add what depends on the file itself, then the demands for a secret and an address. The
 * FindTkhExe cases build small folder trees in a temporary folder and check which candidate wins.
 */
#include "tkh/hook_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "core/environment_fixture.hpp"
#include "core/temp_folder_fixture.hpp"
#include "platform/folders.hpp"

namespace {

using brindle::hook_file_from_text;
using brindle::HookFile;
using brindle::read_hook_file;
namespace fs = std::filesystem;

TEST(HookFileText, ReadsTheRecordAndDefaultsWhatIsLeftOut) {
  // Blanks around the object are accepted, the unknown field version is passed over, and a null
  // pipe equals one left out.
  auto file = hook_file_from_text(
      R"( {"protocol":1,"secret":"s3","socket":"/run/tkh.sock","version":"9","pipe":null} )");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, (HookFile{.protocol = 1, .socket = "/run/tkh.sock", .secret = "s3"}));

  // Both numbers are the largest their types hold, 2^32 - 1 for pid and 2^64 - 1 for started_at,
  // so a narrower type or a detour through a double would show. The secret of a single blank must
  // come back untrimmed.
  auto full = hook_file_from_text(
      R"({"protocol":2,"features":["a","b"],"pipe":"\\\\.\\pipe\\tkh","socket":"/s","secret":" ",)"
      R"("pid":4294967295,"started_at":18446744073709551615})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(
      *full,
      (HookFile{2, {"a", "b"}, "\\\\.\\pipe\\tkh", "/s", " ", 4294967295u, 18446744073709551615u}));
}

TEST(HookFileText, RefusesWithAReasonThatQuotesNoValue) {
  struct Case {
    const char* text;
    const char* reason;  // empty: any reason will do
  };
  // A whole-valued 1.0 is still refused as u32, and 4294967296 is 2^32, one past the range. A
  // repeated field is refused even when both values agree. Rows with an empty reason fail in the
  // JSON syntax itself, where only the refusal is pinned: text after the object, no content, or a
  // byte order mark in front.
  const Case cases[] = {
      {R"({"secret":"hunter2","socket":"/s"})", "missing field `protocol`"},
      {R"({"protocol":1,"socket":"/s"})", "missing field `secret`"},
      {R"({"protocol":"hunter2","secret":"x"})", "invalid type for field `protocol`: expected u32"},
      {R"({"protocol":1.0,"secret":"x"})", "invalid type for field `protocol`: expected u32"},
      {R"({"protocol":-1,"secret":"x"})", "invalid type for field `protocol`: expected u32"},
      {R"({"protocol":4294967296,"secret":"x"})",
       "invalid type for field `protocol`: expected u32"},
      {R"({"protocol":1,"secret":7})", "invalid type for field `secret`: expected a string"},
      {R"({"protocol":1,"secret":"x","features":["a",1]})",
       "invalid type for field `features`: expected a sequence of strings"},
      {R"({"protocol":1,"secret":"x","pid":"hunter2"})",
       "invalid type for field `pid`: expected u32"},
      {R"({"protocol":1,"secret":"x","protocol":1})", "duplicate field `protocol`"},
      {R"(["hunter2"])", "invalid type: expected struct HookFile, an object"},
      {R"({"protocol":1,"secret":"hunter2"} x)", ""},
      {"", ""},
      {"  \n", ""},
      {"\xEF\xBB\xBF{\"protocol\":1,\"secret\":\"x\"}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = hook_file_from_text(c.text);
    ASSERT_FALSE(file);
    if (*c.reason) {
      EXPECT_EQ(file.error(), c.reason);
    }
    // Checked for every row, also those without a pinned reason, because a message that quoted its
    // input would carry the secret into whatever shows the error.
    EXPECT_EQ(file.error().find("hunter2"), std::string::npos);
  }
}

TEST(HookFileText, RefusesNestingPastTheLimit) {
  // The brackets balance, so depth is the only thing wrong with this text. They sit in an unknown
  // field, which shows that ignored values count towards the limit too.
  std::string deep = R"({"protocol":1,"secret":"x","extra":)" + std::string(200, '[') +
                     std::string(200, ']') + "}";
  EXPECT_FALSE(hook_file_from_text(deep));
}

TEST(HookAddress, PrefersTheSocketAndSkipsEmptyNames) {
  using brindle::PipeAddress;
  using brindle::SocketAddress;
  struct Case {
    std::optional<std::string> pipe, socket;
    std::optional<brindle::HookAddress> address;
  };
  // An empty name counts as absent: pipe "p" with socket "" gives the pipe, and two empty names
  // give no address at all.
  const Case cases[] = {
      {"p", "/s", SocketAddress{"/s"}}, {"p", std::nullopt, PipeAddress{"p"}},
      {"p", "", PipeAddress{"p"}},      {"", "/s", SocketAddress{"/s"}},
      {"", "", std::nullopt},           {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brindle::hook_address({.pipe = c.pipe, .socket = c.socket}), c.address);
  }
}

class ReadHookFile : public TempFolderTest {
 protected:
  fs::path path() const { return dir / "hook.json"; }
  // Folds the three outcomes into one string so that a table can compare them: "read", "no file",
  // or the reason text itself.
  std::string refusal() const {
    auto read = read_hook_file(path());
    if (read) return "read";
    if (std::holds_alternative<brindle::NoHookFile>(read.error())) return "no file";
    return std::get<std::string>(read.error());
  }
};

TEST_F(ReadHookFile, TellsEachRefusalInItsOrder) {
  struct Case {
    const char* text;
    std::string outcome;
  };
  // Protocol 2 is read like protocol 1, so the version number is no ground for refusal at this
  // stage. In the last row the parser's own reason follows a prefix that names the file.
  const Case cases[] = {
      {R"({"protocol":1,"secret":"x","socket":"/s"})", "read"},
      {R"({"protocol":2,"secret":"x","socket":"/s"})", "read"},
      {R"({"protocol":1,"secret":"","socket":"/s"})", "hook.json has no secret"},
      {R"({"protocol":1,"secret":"x","pipe":""})", "hook.json names neither a pipe nor a socket"},
      {R"({"protocol":1,"secret":"x"})", "hook.json names neither a pipe nor a socket"},
      {R"({"protocol":1,"socket":"/s"})", "hook.json is not readable: missing field `secret`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_bytes(path(), c.text);
    EXPECT_EQ(refusal(), c.outcome);
  }
}

TEST_F(ReadHookFile, AMissingFileIsNoRefusalButOtherReadFailuresAre) {
  EXPECT_EQ(refusal(), "no file");
  // A folder exists at the path but cannot be read as a file, so this must not pass for a missing
  // one. Only the start of the message is compared; the rest is left open.
  fs::create_directory(path());
  EXPECT_EQ(refusal().rfind("cannot read " + path().string() + ": ", 0), 0u) << refusal();
  fs::remove(path());
  // The byte 0xff occurs nowhere in valid UTF-8, so the text is refused before its JSON is judged.
  write_bytes(path(), "{\"protocol\":1,\"secret\":\"\xff\",\"socket\":\"/s\"}");
  EXPECT_EQ(refusal(), "cannot read " + path().string() + ": stream did not contain valid UTF-8");
  fs::remove(path());
  // A plain blocking open of a FIFO for reading waits until a writer comes, so a reader that did
  // not check the file type first could hang here. The earlier file is removed because mkfifo
  // fails on an existing path.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);  // nobody ever writes it
  EXPECT_EQ(refusal(), "cannot read " + path().string() + ": not a regular file");
}

class FindTkhExe : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Points the usual place into the temporary folder, so a program installed on the machine
    // cannot change the results.
    environment.set("LOCALAPPDATA", (dir / "local").string());
  }
  fs::path make_file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    write_bytes(path, "#!/bin/sh\n");
    return path;
  }
  // Differs from make_file only by the owner's execute permission, which decides whether a file
  // counts as a candidate.
  fs::path make_program(const fs::path& path) {
    make_file(path);
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    return path;
  }
  ScopedEnvironment environment;
};

TEST_F(FindTkhExe, TheUsualPlaceWinsOverTheConfiguredPath) {
  // Nothing is at the usual place yet, so the configured path is used, with the blanks and the tab
  // around it trimmed. Once a program appears there, the same configured path loses.
  fs::path configured = make_program(dir / "opt" / "tinkerhaw");
  EXPECT_EQ(brindle::find_tkh_exe("  " + configured.string() + "\t"), configured);
  fs::path usual = make_program(dir / "local" / "Tinkerhaw" / "tinkerhaw");
  EXPECT_EQ(brindle::tkh_default_exe(), usual);
  EXPECT_EQ(brindle::find_tkh_exe(configured.string()), usual);
}

TEST_F(FindTkhExe, AFileThisUserMayNotExecuteIsNoCandidate) {
  fs::path configured = make_program(dir / "opt" / "tinkerhaw");
  // The usual place is occupied but not executable, so the search goes on to the configured path
  // instead of stopping.
  make_file(dir / "local" / "Tinkerhaw" / "tinkerhaw");
  EXPECT_EQ(brindle::find_tkh_exe(configured.string()), configured);
  fs::path plain = make_file(dir / "opt" / "plain");
  EXPECT_EQ(brindle::find_tkh_exe(plain.string()), std::nullopt);
}

TEST_F(FindTkhExe, FindsNothingForAFolderAMissingFileOrABlankPath) {
  fs::create_directories(dir / "a folder");
  // No program is made at the usual place, so each result rests on the configured value alone. A
  // folder usually carries execute permission, so that check by itself would not rule it out.
  for (std::optional<std::string> configured :
       {std::optional<std::string>((dir / "a folder").string()),
        std::optional<std::string>((dir / "gone").string()), std::optional<std::string>("   "),
        std::optional<std::string>()}) {
    EXPECT_EQ(brindle::find_tkh_exe(configured), std::nullopt);
  }
}

}  // namespace
