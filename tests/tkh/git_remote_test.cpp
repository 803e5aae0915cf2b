/*
 * Checks how a folder's git remote is found and brought into a form that can be compared. The
 * first two groups feed plain strings to the URL normalizer and the config parser; the
 * `FolderRemote` cases lay out real folders and run the whole path from `.git` through gitdir and
 * commondir to the config. A folder without git and a checkout without a remote are both successes
 * with differing `is_git`, while a path that is no folder or a config that cannot be read is an
 * error.
 */
#include "tkh/git_remote.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/read_whole_file.hpp"
#include "core/temp_folder_fixture.hpp"

namespace brindle::testing {
namespace {

namespace fs = std::filesystem;

TEST(NormalizeRemote, GivesTheComparisonFormOfEachKindOfUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user@HOST:8443/Org/Repo.git/", "host/org/repo"},
      {"git@HOST:Org/Repo.git", "host/org/repo"},
      {"ssh://git@HOST:22/org/repo", "host/org/repo"},
      {"https://HOST", "host"},
      {"C:\\Repos\\Thing.git", "c:/repos/thing"},
      {"/srv/git/repo.git/", "/srv/git/repo"},
      {"../origin-repo", "../origin-repo"},
      {"  git@host:/org/repo.git.git  ", "host/org/repo.git"},
      {"file:///srv/Repo", "/srv/repo"},
      {"./x:y", "./x:y"},
      {"host:Org/Ünï", "host/org/Ünï"},
  };
  for (const auto& [url, normalized] : cases) EXPECT_EQ(normalize_remote(url), normalized) << url;
}

// Empty values count as no url at all: an origin with `url =` and `url = ""` loses to the "real"
// of remote "x". Section names and the key are matched by case, so "Origin" is just another remote
// and `URL` is passed over.
TEST(RemoteUrlOfConfig, TakesOriginsFirstUrlElseTheFirstRemotesInFileOrder) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"[remote \"upstream\"]\n\turl = up\n[remote \"origin\"]\n\turl = mine\n", "mine"},
      {"[remote \"upstream\"]\n\turl = up\n[remote \"other\"]\n\turl = other\n", "up"},
      {"[remote origin]\r\nurl=\"a\"\r\n", "a"},
      {"[[remote  \"origin\" ]]\n url = b\n url = c\n", "b"},
      {"[remote \"origin\"]\nurl =\nurl = \"\"\n[remote \"x\"]\nurl = real\n", "real"},
      {"[remote \"origin\"]\nURL = loud\n", std::nullopt},
      {"[remote.origin]\nurl = dotted\n", std::nullopt},
      {"[remote]\nurl = bare\n[remotes]\nurl = plural\n", std::nullopt},
      {"[remote \"\"]\nurl = nameless\n", std::nullopt},
      {"[remote \"origin\"]\n[core]\nurl = core\n", std::nullopt},
      {"[remote \"origin\"]\n# url = comment\n; url = other\nurl\nurl = kept\n", "kept"},
      {"[remote \"Origin\"]\nurl = first\n[remote \"origin\"]\nurl = second\n", "second"},
      {"url = outside\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [config, url] : cases) EXPECT_EQ(remote_url_of_config(config), url) << config;
}

class FolderRemote : public TempFolderTest {
 protected:
  fs::path folder(const fs::path& relative) {
    fs::create_directories(dir / relative);
    return dir / relative;
  }
  // On an error the test is marked failed and an empty remote comes back, so the remaining cases
  // of a loop still run.
  GitRemote remote_of(const fs::path& path) {
    auto remote = read_git_remote(path.string());
    EXPECT_TRUE(remote) << remote.error();
    return remote.value_or(GitRemote{});
  }
};

TEST_F(FolderRemote, ReadsTheRemoteOfACheckoutAndOfALinkedWorktree) {
  folder("main/.git/worktrees/wt");
  write_bytes(dir / "main/.git/config", "[remote \"origin\"]\n\turl = git@Host:Org/Repo.git\n");
  // Taken from the folder that holds this file, "../.." leads from main/.git/worktrees/wt up to
  // main/.git, where the shared config lies.
  write_bytes(dir / "main/.git/worktrees/wt/commondir", "../..\n");
  folder("wt");
  // A relative gitdir counts from the worktree folder. The blank line before it and the spaces
  // around it must not matter.
  write_bytes(dir / "wt/.git", "\n  gitdir: ../main/.git/worktrees/wt  \n");
  const GitRemote expected{
      .is_git = true, .url = "git@Host:Org/Repo.git", .normalized = "host/org/repo"};
  EXPECT_EQ(remote_of(dir / "main"), expected);
  EXPECT_EQ(remote_of("  " + (dir / "wt").string() + "\t"), expected);
  EXPECT_EQ(git_remote_to_json(expected).dump(),
            R"({"is_git":true,"url":"git@Host:Org/Repo.git","normalized":"host/org/repo"})");
}

TEST_F(FolderRemote, TellsCheckoutsWithoutAUsableRemoteAndFoldersThatAreNone) {
  folder("plain");
  folder("no-gitdir-line");
  // No line here has the lower case word followed by its colon, so the folder does not count as a
  // checkout.
  write_bytes(dir / "no-gitdir-line/.git", "gitdir\nGITDIR: x\n gitdir");
  folder("empty-gitdir");
  write_bytes(dir / "empty-gitdir/.git", "x\n  gitdir:  \n");  // names the folder itself
  folder("gone-gitdir");
  write_bytes(dir / "gone-gitdir/.git", "gitdir: /nowhere/at/all");
  folder("file-gitdir");
  // The gitdir exists but is a file, so no config can lie beneath it. That reads as a checkout
  // without a remote, not as an error.
  write_bytes(dir / "file-gitdir/.git", "gitdir: " + (dir / "file-gitdir/.git").string());
  folder("no-config/.git");
  folder("no-remote/.git");
  write_bytes(dir / "no-remote/.git/config", "[core]\n\tbare = false\n");
  folder("blank-commondir");
  folder("elsewhere");
  write_bytes(dir / "elsewhere/config", "[remote \"origin\"]\nurl = /srv/x\n");
  // A blank commondir is treated as absent: the config is read from the gitdir itself, which gives
  // /srv/x.
  write_bytes(dir / "elsewhere/commondir", " \n");
  write_bytes(dir / "blank-commondir/.git", "gitdir: " + (dir / "elsewhere").string());
  const std::pair<const char*, GitRemote> cases[] = {
      {"plain", {}},
      {"no-gitdir-line", {}},
      {"empty-gitdir", {.is_git = true}},
      {"gone-gitdir", {.is_git = true}},
      {"file-gitdir", {.is_git = true}},
      {"no-config", {.is_git = true}},
      {"no-remote", {.is_git = true}},
      {"blank-commondir", {.is_git = true, .url = "/srv/x", .normalized = "/srv/x"}},
  };
  for (const auto& [name, remote] : cases) {
    EXPECT_EQ(git_remote_to_json(remote_of(dir / name)), git_remote_to_json(remote)) << name;
  }
}

TEST_F(FolderRemote, AWorktreeWhoseCommondirIsNoFileReadsItsOwnConfig) {
  folder("gitdir");
  write_bytes(dir / "gitdir/config", "[remote \"origin\"]\nurl = /srv/own\n");
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did not look
  // at the file type first would hang here.
  ASSERT_EQ(::mkfifo((dir / "gitdir/commondir").c_str(), 0600), 0);  // nobody ever writes it
  folder("wt");
  write_bytes(dir / "wt/.git", "gitdir: " + (dir / "gitdir").string());
  EXPECT_EQ(remote_of(dir / "wt"),
            (GitRemote{.is_git = true, .url = "/srv/own", .normalized = "/srv/own"}));
}

TEST_F(FolderRemote, FailsForWhatIsNoFolderAndForAConfigThatCannotBeRead) {
  write_bytes(dir / "file", "");
  // The spaces around the path are trimmed before it goes into the message.
  EXPECT_EQ(read_git_remote(" " + (dir / "file").string() + " "),
            std::unexpected((dir / "file").string() + " is not a folder"));
  EXPECT_EQ(read_git_remote((dir / "missing").string()),
            std::unexpected((dir / "missing").string() + " is not a folder"));

  folder("folder-config/.git/config");
  EXPECT_EQ(read_git_remote((dir / "folder-config").string()),
            std::unexpected("cannot read " + (dir / "folder-config/.git/config").string() +
                            ": Is a directory (os error 21)"));
  folder("latin1/.git");
  // The byte 0xe9 opens a three-byte sequence in UTF-8, and the newline after it cannot continue
  // one, so the text is invalid.
  write_bytes(dir / "latin1/.git/config", "[remote \"origin\"]\nurl = caf\xe9\n");
  EXPECT_EQ(read_git_remote((dir / "latin1").string()),
            std::unexpected("cannot read " + (dir / "latin1/.git/config").string() +
                            ": stream did not contain valid UTF-8"));

  // Neither a FIFO without a writer, nor a link to an endless device, nor a huge file holds the
  // reader or fills memory.
  folder("fifo/.git");
  ASSERT_EQ(::mkfifo((dir / "fifo/.git/config").c_str(), 0600), 0);
  folder("endless/.git");
  fs::create_symlink("/dev/zero", dir / "endless/.git/config");
  folder("huge/.git");
  write_bytes(dir / "huge/.git/config", "[remote \"origin\"]\nurl = /srv/x\n");
  // Growing the file keeps its valid first lines. A reader that merely stopped at the limit would
  // still find /srv/x there, so the expected error proves that the size refuses the whole file.
  fs::resize_file(dir / "huge/.git/config", 300 * kOutsideFileLimit);
  const std::pair<const char*, const char*> refused[] = {
      {"fifo", "not a regular file"},
      {"endless", "not a regular file"},
      {"huge", "File too large (os error 27)"},
  };
  for (const auto& [name, cause] : refused) {
    fs::path config = dir / name / ".git/config";
    EXPECT_EQ(read_git_remote((dir / name).string()),
              std::unexpected("cannot read " + config.string() + ": " + cause));
  }
}

}  // namespace
}  // namespace brindle::testing
