/*
 * Builds small folder trees in a temp folder and checks which git checkouts a scan reports, and in
 * what order. A `.git` entry, be it a folder or a file, marks a checkout. The last case sends the
 * same scan through the app's command interface, which answers absolute paths or an error text.
 */
#include "tkh/git_checkouts.hpp"

#include <gtest/gtest.h>

#include "core/temp_folder_fixture.hpp"
#include "fakes/app_harness.hpp"

namespace brindle::testing {
namespace {

namespace fs = std::filesystem;

class CheckoutScan : public TempFolderTest {
 protected:
  // The file form names a gitdir that is never created, so a scan that lists it goes by the entry
  // alone and does not resolve it.
  void checkout(const fs::path& relative, bool as_file = false) {
    fs::create_directories(dir / relative);
    if (as_file) {
      write_bytes(dir / relative / ".git", "gitdir: elsewhere");
    } else {
      fs::create_directories(dir / relative / ".git");
    }
  }
  // Paths come back relative to `dir`, not to `root`: a scan of `dir / "root"` yields "root/real".
  std::vector<std::string> found(const fs::path& root) {
    std::vector<std::string> relative;
    for (const auto& path : scan_checkouts(root)) relative.push_back(path.lexically_relative(dir));
    return relative;
  }
};

// "B" (0x42) sorts before "a" (0x61). `plain` is no checkout itself, yet its child is still found.
TEST_F(CheckoutScan, WalksTwoLevelsInCodePointOrderEachChildBeforeItsOwn) {
  checkout("a");
  checkout("B", true);
  checkout("B/x");
  checkout("B/x/deeper");  // three levels down
  checkout("c");
  checkout("c/nested");
  fs::create_directories(dir / "plain/inner/.git");
  EXPECT_EQ(found(dir),
            (std::vector<std::string>{"B", "B/x", "a", "c", "c/nested", "plain/inner"}));
}

TEST_F(CheckoutScan, SkipsHiddenAndHeavyFoldersButNotOtherCasesOfTheirNames) {
  for (const char* name : {"node_modules", "target", "dist", "build", "vendor", "venv", ".cache"}) {
    checkout(name);
    checkout(fs::path("holder") / name);
  }
  checkout("Vendor");
  checkout("holder/Build");
  EXPECT_EQ(found(dir), (std::vector<std::string>{"Vendor", "holder/Build"}));
}

TEST_F(CheckoutScan, NeverFollowsALinkToAFolder) {
  checkout("outside/repo");
  fs::create_directories(dir / "root");
  fs::create_directory_symlink(dir / "outside", dir / "root" / "linked");
  fs::create_directory_symlink(dir / "outside" / "repo", dir / "root" / "repo-link");
  checkout("root/real");
  EXPECT_EQ(found(dir / "root"), (std::vector<std::string>{"root/real"}));
}

// r00 gives one path and r01 to r39 give two each, 79 in all, so r40 takes the last place.
TEST_F(CheckoutScan, StopsAtEightyEvenWhenTheEightiethHasACheckoutInside) {
  for (int i = 0; i < 90; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "r%02d", i);
    checkout(name);
    if (i > 0) checkout(fs::path(name) / "inner");
  }
  auto paths = found(dir);
  ASSERT_EQ(paths.size(), 80u);
  EXPECT_EQ(paths[1], "r01");
  EXPECT_EQ(paths[2], "r01/inner");
  EXPECT_EQ(paths.back(), "r40");  // r40/inner would be the 81st
}

TEST_F(CheckoutScan, AFolderThatCannotBeListedHasNoChildren) {
  EXPECT_TRUE(child_folders(dir / "missing").empty());
  write_bytes(dir / "file", "");
  EXPECT_TRUE(child_folders(dir / "file").empty());
}

TEST_F(CheckoutScan, TheCommandTrimsThePathAndAnswersTheCheckoutsAsTexts) {
  checkout("tree/b");
  checkout("tree/a/x");
  fakes::AppHarness app(dir / "data");
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(app.call("folder_checkouts", {{"path", " " + (dir / "tree").string() + "\t"}}),
              Answer::array({(dir / "tree/a/x").string(), (dir / "tree/b").string()}));
  }
  // Nothing exists at this path, and the error repeats it in full.
  EXPECT_EQ(app.call("folder_checkouts", {{"path", (dir / "tree/b/.git").string() + "x"}}),
            std::unexpected(Answer((dir / "tree/b/.git").string() + "x is not a folder")));
}

}  // namespace
}  // namespace brindle::testing
