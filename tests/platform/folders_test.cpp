/*
 * Checks how per-user folders are derived from environment variables. Each test sets the variables
 * through a ScopedEnvironment before it calls the folder functions, whose answers must follow the
 * values in force at that moment. The parameterised suite covers the ordinary answers; the plain
 * tests cover the default executable path and the case where no home folder is known.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/environment_fixture.hpp"

namespace brindle {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdentifier = "cloud.fenwharf.brindle";

struct FolderCase {
  // An unset variable is nullopt and an empty one is "", and the rows expect both to lead to the
  // same fallback under HOME.
  std::optional<std::string> xdg_data_home, xdg_state_home, appdata, home;
  fs::path data, webview, tkh;
};

class Folders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(Folders, FollowTheXdgRules) {
  const auto& c = GetParam();
  ScopedEnvironment env;
  env.set("XDG_DATA_HOME", c.xdg_data_home);
  env.set("XDG_STATE_HOME", c.xdg_state_home);
  env.set("APPDATA", c.appdata);
  env.set("HOME", c.home);
  // This has to stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(app_data_folder(kIdentifier));
  EXPECT_EQ(*app_data_folder(kIdentifier), c.data);
  EXPECT_EQ(webview_data_folder(kIdentifier), c.webview);
  // APPDATA matters to this folder alone: in the last row it gives
  // /x/roaming/com.tinkerhaw.desktop, while the other two folders stay under /home/u/.local.
  EXPECT_EQ(tkh_data_dir(), c.tkh);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Folders,
    ::testing::Values(
        FolderCase{"/x/data", "/x/state", std::nullopt, "/home/u", "/x/data/cloud.fenwharf.brindle",
                   "/x/state/cloud.fenwharf.brindle/webview", "/x/data/com.tinkerhaw.desktop"},
        FolderCase{std::nullopt, std::nullopt, std::nullopt, "/home/u",
                   "/home/u/.local/share/cloud.fenwharf.brindle",
                   "/home/u/.local/state/cloud.fenwharf.brindle/webview",
                   "/home/u/.local/share/com.tinkerhaw.desktop"},
        // Relative values are ignored, as if unset.
        FolderCase{"data", "state", "roaming", "/home/u",
                   "/home/u/.local/share/cloud.fenwharf.brindle",
                   "/home/u/.local/state/cloud.fenwharf.brindle/webview",
                   "/home/u/.local/share/com.tinkerhaw.desktop"},
        FolderCase{"", "", "", "/home/u", "/home/u/.local/share/cloud.fenwharf.brindle",
                   "/home/u/.local/state/cloud.fenwharf.brindle/webview",
                   "/home/u/.local/share/com.tinkerhaw.desktop"},
        FolderCase{std::nullopt, std::nullopt, "/x/roaming", "/home/u",
                   "/home/u/.local/share/cloud.fenwharf.brindle",
                   "/home/u/.local/state/cloud.fenwharf.brindle/webview",
                   "/x/roaming/com.tinkerhaw.desktop"}));

TEST(TkhDefaultExe, FollowsAnAbsoluteLocalAppDataElseTheDataFolder) {
  ScopedEnvironment env;
  env.set("XDG_DATA_HOME", "/x/data");
  const std::pair<std::optional<std::string>, fs::path> cases[] = {
      {"/x/local", "/x/local/Tinkerhaw/tinkerhaw"},
      {std::nullopt, "/x/data/Tinkerhaw/tinkerhaw"},
      {"local", "/x/data/Tinkerhaw/tinkerhaw"},
  };
  for (const auto& [local, exe] : cases) {
    // The rows share one environment, so each pass replaces or unsets the value left by the row
    // before.
    env.set("LOCALAPPDATA", local);
    EXPECT_EQ(tkh_default_exe(), exe);
  }
}

TEST(FoldersWithoutHome, TheDataFolderNamesWhatIsMissing) {
  ScopedEnvironment env;
  // A relative value counts as unset, so with HOME gone too there is no base left, and the message
  // says that neither is set.
  env.set("XDG_DATA_HOME", "relative");
  env.set("HOME", std::nullopt);
  auto folder = app_data_folder(kIdentifier);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(),
            "cannot find the application data folder: neither XDG_DATA_HOME nor HOME is set");
  // These two return a path and not an error, so even without a home they must give an absolute
  // one; a relative path would depend on the working directory.
  EXPECT_TRUE(webview_data_folder(kIdentifier).is_absolute());
  EXPECT_TRUE(tkh_data_dir().is_absolute());
}

}  // namespace
}  // namespace brindle
