// The fake web application's Git and the backlog's code routes, reached through the
// application's own calls with their route tables and checks.
#include "fakes/fake_git.hpp"

#include <gtest/gtest.h>

#include "brindle/api_client.hpp"
#include "brindle/web_app_calls.hpp"
#include "fakes/fake_backlog_fixture.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

// Reads and changes a fake Git server through git_read_call and git_write_call, and the backlog's
// links to it through the fixture's general call. read, write and api return the raw result, so a
// test can check a refusal, while ok demands success and unwraps the json. Hashes are looked up
// from the commits route, in tip or in the test itself, and then used in later paths. Most tests
// work on the one repository named here, and those that write to it check its state before and
// after, so the order of their calls matters.
constexpr std::string_view kApp = "/git/api/repos/acme/harbour-app";

class FakeGitTest : public fakes::SignedInFakeBacklog {
 protected:
  ApiResult read(std::string_view path, std::vector<QueryPair> query = {}) {
    return signed_in([&](const ApiAccess& api, const Settings& chosen) {
      return git_read_call(api, chosen, std::string(path), std::move(query));
    });
  }
  ApiResult write(std::string_view path, json body) {
    return signed_in([&](const ApiAccess& api, const Settings& chosen) {
      return git_write_call(api, chosen, std::string(path), std::move(body));
    });
  }
  // Serves the backlog's own routes under /api/, which take no query here, so the query is passed
  // empty.
  ApiResult api(Method method, std::string path, std::optional<json> body = std::nullopt) {
    return call(method, std::move(path), {}, std::move(body));
  }
  // The failure recorded here does not end the test. The caller gets a null json instead, and a
  // get of a string or number from it then throws, which gtest also reports as a failure.
  ordered_json ok(const ApiResult& result) {
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? *result : ordered_json();
  }
  // Commits are listed newest first, so a list limited to one holds just the branch's latest
  // commit. Call it again after a write, since a merge moves the tip.
  std::string tip(std::string_view branch) {
    auto commits =
        ok(read(std::string(kApp) + "/commits", {{"ref", std::string(branch)}, {"limit", "1"}}));
    return commits["commits"][0]["hash"].get<std::string>();
  }
};

// Keeps the order of the list, so comparing the result checks the order as well as the names. Each
// item must hold the member as a string, because looking up a missing name in a const json does
// not create it.
std::vector<std::string> texts_of(const ordered_json& list, const char* member) {
  std::vector<std::string> texts;
  for (const auto& item : list) texts.push_back(item[member].get<std::string>());
  return texts;
}

TEST_F(FakeGitTest, ListsRepositoriesBranchesAndCommitsNewestFirst) {
  auto repos = ok(read("/git/api/repos"))["repos"];
  EXPECT_EQ(texts_of(repos, "name"),
            (std::vector<std::string>{"acme/harbour-app", "acme/harbour-payments",
                                      "acme/lantern-data", "acme/lantern-site"}));
  auto branches = ok(read(std::string(kApp) + "/branches"))["branches"];
  // The names are in plain character order, not by ticket number: HBR-10 comes before HBR-2
  // because '1' sorts before '2', and capitals come before the small f of feature.
  EXPECT_EQ(branches, ordered_json({"HBR-10-swipe", "HBR-2-cache-backlog",
                                    "feature/HBR-1-offline-mode", "main"}));

  auto commits =
      ok(read(std::string(kApp) + "/commits", {{"ref", "main"}, {"limit", "2"}}))["commits"];
  EXPECT_EQ(texts_of(commits, "subject"),
            (std::vector<std::string>{"Tidy the ticket list", "HBR-8: update the app icon"}));
  EXPECT_EQ(commits[0]["short"], commits[0]["hash"].get<std::string>().substr(0, 7));
  // Offset 2 skips the two commits read above. Main has only four, so a limit of 5 gives the two
  // that are left and is no error.
  auto older = ok(read(std::string(kApp) + "/commits",
                       {{"ref", "main"}, {"limit", "5"}, {"offset", "2"}}))["commits"];
  EXPECT_EQ(texts_of(older, "subject"),
            (std::vector<std::string>{"HBR-7: fix the crash when rotating the board view",
                                      "Initial commit"}));
}

TEST_F(FakeGitTest, ACommitCarriesTheUnifiedDiffOfItsChanges) {
  // With no limit given, all four commits on main come back, newest first: 1 is the icon change, 2
  // the crash fix and 3 the initial commit.
  auto commits = ok(read(std::string(kApp) + "/commits", {{"ref", "main"}}))["commits"];
  auto hash = commits[2]["hash"].get<std::string>();  // the crash fix
  // Nine characters of the hash are enough to find the commit, and the answer carries the full
  // hash.
  auto commit = ok(read(std::string(kApp) + "/commits/" + hash.substr(0, 9)));
  EXPECT_EQ(commit["hash"], hash);
  auto diff = commit["diff"].get<std::string>();
  // Cutting at the first "--- " drops the header, whose index line holds hashes. The hunk counts
  // follow from the lines below it: three unchanged lines make 3 on the old side, and the added
  // one makes 4 on the new side.
  EXPECT_EQ(diff.substr(diff.find("--- ")),
            "--- a/src/board.ts\n"
            "+++ b/src/board.ts\n"
            "@@ -1,3 +1,4 @@\n"
            " export function rotate(board) {\n"
            "+  if (!board) return null;\n"
            "   return board;\n"
            " }\n");
  EXPECT_TRUE(diff.starts_with("diff --git a/src/board.ts b/src/board.ts\nindex "));

  auto icon = ok(read(std::string(kApp) + "/commits/" + commits[1]["hash"].get<std::string>()));
  auto icon_diff = icon["diff"].get<std::string>();
  EXPECT_NE(icon_diff.find("Binary files a/assets/icon.png and b/assets/icon.png differ\n"),
            std::string::npos);
  // Neither version of this file ends in a newline, so the marker must follow the removed line and
  // the added line alike.
  EXPECT_NE(icon_diff.find("-indent_size = 2\n\\ No newline at end of file\n"
                           "+indent_size = 4\n\\ No newline at end of file\n"),
            std::string::npos);

  auto first = ok(read(std::string(kApp) + "/commits/" + commits[3]["hash"].get<std::string>()));
  EXPECT_NE(first["diff"].get<std::string>().find("new file mode 100644\nindex 0000000.."),
            std::string::npos);
  // A new file has /dev/null as its old side and an empty old range, 0,0, so its three lines all
  // count as added.
  EXPECT_NE(
      first["diff"].get<std::string>().find("--- /dev/null\n+++ b/README.md\n@@ -0,0 +1,3 @@\n"),
      std::string::npos);
}

TEST_F(FakeGitTest, UnknownRepositoriesRefsAndCommitsAnswer404) {
  // The second path has a well-formed short hash that no commit starts with, so it gets past the
  // form of a hash and fails on the lookup.
  for (auto path : {std::string("/git/api/repos/acme/nothing/branches"),
                    std::string(kApp) + "/commits/abcdef0"}) {
    auto result = read(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().status, 404) << path;
  }
  auto tree = read(std::string(kApp) + "/tree", {{"ref", "no-such-branch"}});
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().status, 404);
}

TEST_F(FakeGitTest, TreeListsOneFolderAndBlobGivesAFile) {
  auto root = ok(read(std::string(kApp) + "/tree", {{"ref", "main"}}))["entries"];
  // Only the direct children are listed, folders and files together in character order: the dot
  // first, then capitals, then small letters. That puts assets at index 2, which the next checks
  // rely on.
  EXPECT_EQ(texts_of(root, "name"),
            (std::vector<std::string>{".editorconfig", "README.md", "assets", "docs", "src"}));
  EXPECT_EQ(root[2]["type"], "tree");
  EXPECT_TRUE(root[2]["size"].is_null());
  auto src = ok(read(std::string(kApp) + "/tree", {{"ref", "main"}, {"path", "src"}}))["entries"];
  EXPECT_EQ(texts_of(src, "name"), (std::vector<std::string>{"board.ts", "list.ts"}));
  EXPECT_EQ(src[0]["type"], "blob");

  auto blob = ok(read(std::string(kApp) + "/blob", {{"ref", "main"}, {"path", "README.md"}}));
  EXPECT_EQ(blob["content"], "# Harbour\n\nThe mobile app of Harbour.\n");
}

TEST_F(FakeGitTest, CompareCountsBothSidesAndDiffsFromWhereTheyParted) {
  auto compare = ok(read(std::string(kApp) + "/compare",
                         {{"base", "main"}, {"head", "feature/HBR-1-offline-mode"}}));
  // Ahead counts the commits only the head has, and behind those only the base has. Main has
  // nothing that the branch lacks, so the diff holds the branch's own work alone, and board.ts,
  // which main's crash fix changed, must not appear.
  EXPECT_EQ(compare["ahead"], 2);
  EXPECT_EQ(compare["behind"], 0);
  auto diff = compare["diff"].get<std::string>();
  EXPECT_NE(diff.find("+++ b/src/offline.ts\n@@ -0,0 +1,2 @@\n"), std::string::npos);
  EXPECT_EQ(diff.find("board.ts"), std::string::npos);
}

TEST_F(FakeGitTest, APullRequestIsOpenedReadAndMergedWithAMergeCommit) {
  auto created = ok(write(
      std::string(kApp) + "/pulls",
      {{"title", "HBR-2: cache the backlog"}, {"base", "main"}, {"head", "HBR-2-cache-backlog"}}));
  long number = created["number"].get<long>();
  EXPECT_EQ(created["status"], "open");
  // The title differs but the base and head are the same, so while the first pull request is open
  // a second one for that pair is refused.
  auto again = write(std::string(kApp) + "/pulls",
                     {{"title", "again"}, {"base", "main"}, {"head", "HBR-2-cache-backlog"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 409);

  auto path = std::string(kApp) + "/pulls/" + std::to_string(number);
  auto pull = ok(read(path));
  // Compared before the merge, while the pull request is still open and its head is the tip of its
  // branch.
  EXPECT_EQ(pull["head_sha"], tip("HBR-2-cache-backlog"));
  EXPECT_EQ(pull["mergeable"], true);
  EXPECT_EQ(pull["compare"]["ahead"], 1);

  auto merged = ok(write(path + "/merge", {{"strategy", "merge"}}));
  std::string merge_commit = merged["merge_commit"].get<std::string>();
  // The merge moves main to the new commit, so the tip is read again here and must be the hash the
  // merge answered.
  EXPECT_EQ(tip("main"), merge_commit);
  auto commit = ok(read(std::string(kApp) + "/commits/" + merge_commit));
  EXPECT_EQ(commit["subject"],
            "Merge pull request #" + std::to_string(number) + " from HBR-2-cache-backlog");
  EXPECT_EQ(ok(read(path))["status"], "merged");
  auto open = ok(read(std::string(kApp) + "/pulls", {{"status", "open"}}))["pulls"];
  EXPECT_EQ(open.size(), 2u);
  auto blob = ok(read(std::string(kApp) + "/blob", {{"ref", "main"}, {"path", "src/cache.ts"}}));
  EXPECT_EQ(blob["content"], "export const cache = new Map();\n");

  // The pull request is already merged, which answers 405, unlike the 409 for opening it twice.
  auto twice = write(path + "/merge", json::object());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().status, 405);
}

TEST_F(FakeGitTest, BranchesAndRepositoriesAreCreatedOnce) {
  auto branch =
      ok(write(std::string(kApp) + "/branches", {{"name", "HBR-3-banner"}, {"from", "main"}}));
  EXPECT_EQ(branch["sha"], tip("main"));
  auto taken = write(std::string(kApp) + "/branches", {{"name", "HBR-3-banner"}, {"from", "main"}});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().status, 409);
  // The name is free here, so only the unknown starting point can fail, and it answers 404 rather
  // than the 409 of a taken name.
  auto nowhere = write(std::string(kApp) + "/branches", {{"name", "x"}, {"from", "nowhere"}});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().status, 404);

  auto repo = ok(write("/git/api/orgs/acme/repos", {{"name", "New.Repo"}, {"init_readme", true}}));
  EXPECT_EQ(
      repo,
      ordered_json(
          {{"org", "acme"}, {"name", "New.Repo"}, {"flat", false}, {"default_branch", "main"}}));
  auto readme =
      ok(read("/git/api/repos/acme/New.Repo/blob", {{"ref", "main"}, {"path", "README.md"}}));
  EXPECT_EQ(readme["content"], "# New.Repo\n");
  // Names are kept as typed but compared without regard to case, so new.repo clashes with
  // New.Repo.
  auto again = write("/git/api/orgs/acme/repos", {{"name", "new.repo"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 409);
}

TEST_F(FakeGitTest, ProjectsLinkAndUnlinkRepositoriesAndTicketsListTheCodeThatNamesThem) {
  auto links = ok(api(Method::Get, "/api/projects/1/repositories/"));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]["repo"], "acme/harbour-app");
  EXPECT_EQ(links[0]["is_primary"], true);

  // Project 4 has no other link, as the empty list after the delete shows. Its first link comes
  // back as primary although the body does not ask for that.
  auto linked = ok(api(Method::Post, "/api/projects/4/repositories/",
                       json{{"repo", "acme/lantern-data"}, {"default_branch", "main"}}));
  EXPECT_EQ(linked["is_primary"], true);
  EXPECT_EQ(ok(api(Method::Get, "/api/repositories/")).size(), 4u);
  // A link is removed by the id given when it was made, not by the name of the repository.
  ok(api(Method::Delete,
         "/api/projects/4/repositories/" + std::to_string(linked["id"].get<long>()) + "/"));
  EXPECT_TRUE(ok(api(Method::Get, "/api/projects/4/repositories/")).empty());

  auto code = ok(api(Method::Get, "/api/tickets/1/code/"));
  ASSERT_EQ(code["repos"].size(), 1u);
  std::vector<std::string> kinds = texts_of(code["repos"][0]["refs"], "kind");
  EXPECT_EQ(kinds, (std::vector<std::string>{"commit", "commit", "branch", "pull_request"}));
  // The summary counts the same refs as the list above: 2 commits, 1 branch and 1 open pull
  // request make its 4 entries.
  EXPECT_EQ(code["summary"], ordered_json({{"commits", 2}, {"branches", 1}, {"prs_open", 1}}));
}

}  // namespace
}  // namespace brindle
