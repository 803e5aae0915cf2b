/*
 * Keeps a small git host in memory: commits are whole snapshots of a tree, branches are names for
 * commit hashes, and diffs, histories and merges are worked out from these on each request.
 * FakeGit's constructor fills the State with demo repositories, pull requests and links between
 * projects and repositories. serve answers the git routes by handing the locked State to a GitCall
 * that lives for one request; serve_code answers the application's routes for links and for the
 * code that names a ticket. Both work on the same State, so a commit, merge or new repository made
 * through one shows in the other.
 */
#include "fakes/fake_git.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_replies.hpp"

namespace brindle::fakes {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::sys_seconds;
using Files = std::map<std::string, std::string>;

constexpr std::string_view kOwner = "acme";
constexpr int kContext = 3;  // lines of context around a change, as git diff
constexpr long kDefaultCommits = 20;

// Empty parts are dropped, so leading, trailing and doubled slashes make no difference to the
// routes. The parts are views into path, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    auto end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A stable 40-digit hash of the text (two FNV-1a runs, as a stand-in for git's object ids).
std::string object_id(std::string_view text) {
  auto fnv = [&](std::uint64_t seed) {
    std::uint64_t hash = seed;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    return hash;
  };
  char hex[41];
  // Three seeds give 64, 64 and the upper 32 bits of 64, printed as 16 + 16 + 8 = 40 digits; the
  // 41st char of the buffer holds the terminator.
  std::snprintf(hex, sizeof hex, "%016llx%016llx%08llx",
                static_cast<unsigned long long>(fnv(14695981039346656037ULL)),
                static_cast<unsigned long long>(fnv(1469598103934665603ULL)),
                static_cast<unsigned long long>(fnv(0x9e3779b97f4a7c15ULL) >> 32));
  return hex;
}

// A zero byte anywhere in the content makes it binary, and file_diff then prints one line instead
// of hunks.
bool is_binary(std::string_view content) { return content.find('\0') != std::string_view::npos; }

// The file's lines, each with its "\n" when it has one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\nb" gives "a\n" and "b", and an empty text gives no lines. As the newline belongs to the
  // line, a last line that gains or loses it compares as changed.
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The text is a view into one of the compared files, so an edit is good only while both contents
// live.
struct Edit {
  char op;                         // ' ', '-' or '+'
  std::size_t old_line, new_line;  // 0-based, where the edit stands in each file
  std::string_view text;
};

// A shortest edit script by the longest common subsequence (the files are small).
std::vector<Edit> edit_script(const std::vector<std::string_view>& a,
                              const std::vector<std::string_view>& b) {
  // common[i][j] is the length of the longest common subsequence of a from i on and b from j on.
  // The extra row and column stay 0 for an exhausted side. It is filled from the end so that the
  // walk below can go forwards and look up what each choice leaves to gain.
  std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      common[i][j] =
          a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<Edit> edits;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      edits.push_back({' ', i, j, a[i]});
      ++i, ++j;
    } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
      edits.push_back({'-', i, j, a[i]});  // deletions first, as git prints them
      ++i;
    } else {
      // Here j is below b.size(): either a is used up and the loop condition leaves only b, or the
      // branch above has ruled out the end of b.
      edits.push_back({'+', i, j, b[j]});
      ++j;
    }
  }
  return edits;
}

// Writes one side of a hunk header, turning the 0-based first into the 1-based start that diffs
// use. (0, 3) gives "1,3" and (4, 1) gives "5", as a count of 1 is left out. An empty side names
// the line before it, so a new file has "0,0".
std::string range(std::size_t first, std::size_t count) {
  std::size_t start = count == 0 ? first : first + 1;
  return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
}

void append_line(std::string& out, char op, std::string_view text) {
  out += op;
  out += text;
  // Only the last line of a file can lack its newline. The marker line says so and also ends the
  // line, so that the next edit starts on one of its own.
  if (!text.ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

// The hunks of a text change, with kContext lines around each change.
std::string hunks(std::string_view before, std::string_view after) {
  // The edits view before and after directly, not the temporary vectors of lines, so they stay
  // usable once those are gone.
  auto edits = edit_script(lines_of(before), lines_of(after));
  std::string out;
  std::size_t i = 0;
  while (i < edits.size()) {
    auto change = std::find_if(edits.begin() + static_cast<long>(i), edits.end(),
                               [](const Edit& e) { return e.op != ' '; });
    if (change == edits.end()) break;
    // The subtraction is done in signed numbers and cut off at 0, since a change among the first
    // edits has fewer than kContext lines before it.
    std::size_t first = std::max<long>(change - edits.begin() - kContext, 0);
    std::size_t last = change - edits.begin();  // the last change of the hunk
    // The bound moves along with last, so a run of nearby changes keeps growing the hunk. With
    // changes at edits 10 and 16 the second is within 10 + 6 and joins; at 10 and 17 it gets a
    // hunk of its own.
    for (std::size_t k = last + 1; k < edits.size() && k <= last + 2 * kContext; ++k) {
      if (edits[k].op != ' ') last = k;
    }
    // One past the last context line. For changes at 10 and 17 the first hunk ends before 14 and
    // the next begins at 17 - 3 = 14, so no edit is printed twice.
    std::size_t end = std::min(last + kContext + 1, edits.size());
    std::size_t old_count = 0, new_count = 0;
    std::string body;
    for (std::size_t k = first; k < end; ++k) {
      // Context lines count on both sides, deletions only on the old one and additions only on the
      // new one. One line added after the first of three gives 3 and 4, hence "@@ -1,3 +1,4 @@".
      old_count += edits[k].op != '+';
      new_count += edits[k].op != '-';
      append_line(body, edits[k].op, edits[k].text);
    }
    out += "@@ -" + range(edits[first].old_line, old_count) + " +" +
           range(edits[first].new_line, new_count) + " @@\n";
    out += body;
    i = end;
  }
  return out;
}

// One file's part of a unified diff; an absent side is a file added or deleted.
std::string file_diff(const std::string& path, const std::string* before,
                      const std::string* after) {
  std::string out = "diff --git a/" + path + " b/" + path + "\n";
  if (!before) out += "new file mode 100644\n";
  if (!after) out += "deleted file mode 100644\n";
  // The shortened hash of a content, or seven zeros for a side that doesn't exist. It depends on
  // the content alone, so equal files have equal ids under different paths.
  auto id = [](const std::string* content) {
    return content ? object_id(*content).substr(0, 7) : std::string(7, '0');
  };
  out += "index " + id(before) + ".." + id(after) + (before && after ? " 100644" : "") + "\n";
  std::string old_name = before ? "a/" + path : "/dev/null";
  std::string new_name = after ? "b/" + path : "/dev/null";
  // An absent side is read as empty text here and in the call of hunks, which makes an added file
  // all "+" lines and a deleted one all "-" lines. At least one of the two pointers must be set.
  if (is_binary(before ? *before : "") || is_binary(after ? *after : "")) {
    return out + "Binary files " + old_name + " and " + new_name + " differ\n";
  }
  out += "--- " + old_name + "\n+++ " + new_name + "\n";
  return out + hunks(before ? *before : "", after ? *after : "");
}

// Walks the sorted union of both trees' paths, so the output has a fixed order. A renamed file
// shows as one deletion and one addition, because paths are compared only with themselves.
std::string tree_diff(const Files& before, const Files& after) {
  std::set<std::string> paths;
  for (const auto& [path, content] : before) paths.insert(path);
  for (const auto& [path, content] : after) paths.insert(path);
  std::string out;
  for (const auto& path : paths) {
    auto old_file = before.find(path);
    auto new_file = after.find(path);
    const std::string* a = old_file == before.end() ? nullptr : &old_file->second;
    const std::string* b = new_file == after.end() ? nullptr : &new_file->second;
    if (a && b && *a == *b) continue;
    out += file_diff(path, a, b);
  }
  return out;
}

// The files are the full tree after the commit, not its changes, so two commits can be compared
// without replaying the ones between them. The first parent is the commit that it was made on; a
// merge has the merged head as its second.
struct Commit {
  std::string sha;
  std::vector<std::string> parents;
  std::string subject, body, author;
  sys_seconds date;
  Files files;
};

// The head and base are branch names, not hashes, so a pull request follows its branches as they
// move. The status starts as "open" and becomes "merged" in GitCall::merge, which sets merged_at
// along with it.
struct Pull {
  long number;
  std::string title, description, author, head, base, status = "open";
  bool draft = false;
  sys_seconds created_at;
  std::optional<sys_seconds> merged_at;
};

struct Repo {
  std::string name;  // "owner/name"
  std::string description, default_branch = "main";
  std::map<std::string, std::string> branches;  // name to tip
  std::vector<Pull> pulls;
  bool flat = false;
  sys_seconds updated;
};

// Ties a project of the application to a repository. The default_branch is a copy made when the
// link is created, and it may differ from the repository's own when the request names another.
struct Link {
  long id, project;
  std::string repo, default_branch;
  bool is_primary;
};

// A change to a tree: a file's new content, or its removal (nullopt).
using Change = std::pair<std::string, std::optional<std::string>>;

bool is_repo_name(std::string_view name) {
  // The test for an empty name must come before name[0] is read. The casts are needed because
  // isalnum is undefined for a negative char.
  return !name.empty() && name.size() <= 100 && std::isalnum(static_cast<unsigned char>(name[0])) &&
         std::ranges::all_of(name, [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
         });
}

}  // namespace

// The data behind all routes. Its methods take no lock themselves: the caller holds the mutex,
// except while the constructor builds the demo data. Commits and repositories are added but not
// erased, and a std::map leaves its elements in place on insertion, so the Commit pointers and
// Repo references handed out here stay valid as more are added.
struct FakeGit::State {
  std::mutex mutex;
  std::map<std::string, Commit> commits;  // by hash, of every repository
  std::map<std::string, Repo> repos;      // by "owner/name"
  std::vector<Link> links;
  long next_link = 1;
  std::map<long, std::pair<std::string, long>> tickets;  // id to key and project

  // Records a commit on top of `parent` (none for a first commit) and returns its hash.
  std::string commit(const std::string* parent, std::vector<Change> changes, std::string subject,
                     std::string author, sys_seconds date, std::string body = {},
                     const std::string* second_parent = nullptr) {
    Commit made{.subject = std::move(subject),
                .body = std::move(body),
                .author = std::move(author),
                .date = date};
    if (parent) {
      made.parents.push_back(*parent);
      // Starts from a copy of the parent's tree, and the changes below are laid over it. The
      // second parent adds no files, so a merge has to pass what it brings in as changes.
      made.files = commits.at(*parent).files;
    }
    if (second_parent) made.parents.push_back(*second_parent);
    for (auto& [path, content] : changes) {
      if (content)
        made.files[path] = std::move(*content);
      else
        made.files.erase(path);
    }
    // The hash covers the message, author, time, parents and whole tree, so commits that differ
    // only in their history still get different ids.
    std::string text = made.subject + '\n' + made.body + '\n' + made.author +
                       std::to_string(date.time_since_epoch().count());
    for (const auto& p : made.parents) text += p;
    // The zero byte parts a path from its content; without it path "ab" with "c" and path "a" with
    // "bc" would add the same text.
    for (const auto& [path, content] : made.files) text += path + '\0' + content;
    made.sha = object_id(text);
    // Copied first, because made is moved from in the next line. If the hash exists already,
    // emplace keeps the commit that is there, and the hash returned names that one.
    std::string sha = made.sha;
    commits.emplace(sha, std::move(made));
    return sha;
  }

  // Commits `changes` on the branch and moves it on.
  void commit_on(Repo& repo, const std::string& branch, std::vector<Change> changes,
                 std::string subject, std::string author, sys_seconds date, std::string body = {}) {
    auto tip = repo.branches.find(branch);
    // A branch that doesn't exist yet is created by its first commit, which then has no parent.
    const std::string* parent = tip == repo.branches.end() ? nullptr : &tip->second;
    // The right side of an assignment is evaluated first, so commit reads the old tip through
    // parent before this entry is overwritten.
    repo.branches[branch] = commit(parent, std::move(changes), std::move(subject),
                                   std::move(author), date, std::move(body));
    // Commits needn't arrive in order of time. In the demo data a commit of 3 hours ago is
    // followed by one of 30 hours ago on another branch, and the repository keeps the newer time.
    repo.updated = std::max(repo.updated, date);
  }

  Repo& add_repo(std::string name, std::string description, std::string default_branch,
                 sys_seconds at) {
    // operator[] copies the name into its key here, which leaves the argument free to be moved
    // from in the next line.
    Repo& repo = repos[name];
    repo.name = std::move(name);
    repo.description = std::move(description);
    repo.default_branch = std::move(default_branch);
    repo.updated = at;
    return repo;
  }

  void link(long project, const std::string& repo, bool primary) {
    // The repository must have been added before, as at throws on an unknown name.
    links.push_back({next_link++, project, repo, repos.at(repo).default_branch, primary});
  }

  // Fills an empty State. The order matters: a branch is cut by copying main's tip at that moment,
  // and the links at the end read the repositories they name.
  void build(const DemoOrg& org, sys_seconds at) {
    for (const auto& ticket : org.tickets) {
      tickets[ticket["id"].get<long>()] = {ticket["key"].get<std::string>(),
                                           ticket["task_project_id"].get<long>()};
    }
    // All times are counted back from one moment, so the ages and the order of the commits are the
    // same on each run while the dates differ.
    auto ago = [&](hours h) { return at - h; };
    Repo& app = add_repo("acme/harbour-app", "The Harbour mobile app.", "main", ago(hours(400)));
    // The explicit length of the icon keeps its zero bytes, where a plain literal would stop at
    // the first; they make is_binary true. The .editorconfig has no newline at its end. When a
    // later commit changes both, its diff has a "Binary files" line and the marker for a missing
    // newline.
    commit_on(app, "main",
              {{"README.md", "# Harbour\n\nThe mobile app of Harbour.\n"},
               {"src/board.ts", "export function rotate(board) {\n  return board;\n}\n"},
               {"src/list.ts", "export function list(tickets) {\n  return tickets;\n}\n"},
               {"assets/icon.png", std::string("\x89PNG\r\n\0\0old", 12)},
               {".editorconfig", "root = true\nindent_size = 2"}},
              "Initial commit", "Robin Ash", ago(hours(400)));
    commit_on(
        app, "main",
        {{"src/board.ts",
          "export function rotate(board) {\n  if (!board) return null;\n  return board;\n}\n"}},
        "HBR-7: fix the crash when rotating the board view", "Priya Nair", ago(hours(200)),
        "The board was read before it was laid out.");
    commit_on(app, "main",
              {{"assets/icon.png", std::string("\x89PNG\r\n\0\0new", 12)},
               {".editorconfig", "root = true\nindent_size = 4"}},
              "HBR-8: update the app icon", "Sam Okafor", ago(hours(120)));
    commit_on(
        app, "main",
        {{"src/list.ts", "export function list(tickets) {\n  return tickets.filter(Boolean);\n}\n"},
         {"docs/offline.md", "# Offline\n\nThe list keeps the last synced backlog.\n"}},
        "Tidy the ticket list", "Robin Ash", ago(hours(48)));
    // Cutting a branch copies a hash and no files. main gets no further commits here, so after the
    // two below this branch is 2 ahead of it and 0 behind.
    app.branches["feature/HBR-1-offline-mode"] = app.branches["main"];
    commit_on(app, "feature/HBR-1-offline-mode",
              {{"src/offline.ts", "export const offline = { queue: [] };\n"}},
              "HBR-1: queue edits while offline", "Robin Ash", ago(hours(20)));
    commit_on(
        app, "feature/HBR-1-offline-mode",
        {{"src/offline.ts",
          "export const offline = { queue: [] };\nexport const banner = 'You are offline';\n"}},
        "HBR-1: a banner while offline", "Robin Ash", ago(hours(6)));
    app.branches["HBR-2-cache-backlog"] = app.branches["main"];
    commit_on(app, "HBR-2-cache-backlog", {{"src/cache.ts", "export const cache = new Map();\n"}},
              "HBR-2: cache the last synced backlog", "Robin Ash", ago(hours(3)));
    app.branches["HBR-10-swipe"] = app.branches["main"];
    // The subject names no ticket, but the body and the branch do, so this commit is found for
    // HBR-10 through its body alone. It mustn't be found for HBR-1, whose key is the beginning of
    // HBR-10.
    commit_on(app, "HBR-10-swipe",
              {{"src/board.ts",
                "export function rotate(board) {\n  if (!board) return null;\n  return board;\n}\n"
                "export function swipe(board, by) {\n  return board.stages[by];\n}\n"}},
              "Swipe between stages", "Jo Kim", ago(hours(30)), "For HBR-10.");
    // Numbers run from 1 in the order of the list, which create_pull counts on when it gives the
    // next one as the size plus 1.
    app.pulls.push_back({.number = 1,
                         .title = "HBR-1: Offline mode for the ticket list",
                         .description = "Queues edits while offline.",
                         .author = "Robin Ash",
                         .head = "feature/HBR-1-offline-mode",
                         .base = "main",
                         .created_at = ago(hours(5))});
    app.pulls.push_back({.number = 2,
                         .title = "Swipe between stages",
                         .description = "HBR-10",
                         .author = "Jo Kim",
                         .head = "HBR-10-swipe",
                         .base = "main",
                         .draft = true,
                         .created_at = ago(hours(28))});

    Repo& pay =
        add_repo("acme/harbour-payments", "Payments behind Harbour.", "main", ago(hours(300)));
    commit_on(pay, "main",
              {{"README.md", "# Payments\n"}, {"src/refunds.py", "def refund():\n    pass\n"}},
              "Initial commit", "Sam Okafor", ago(hours(300)));
    commit_on(pay, "main", {{"src/refunds.py", "def refund(amount):\n    return amount\n"}},
              "HBR-11: refunds through the card provider", "Sam Okafor", ago(hours(10)));

    Repo& site = add_repo("acme/lantern-site", "The Lantern website.", "master", ago(hours(90)));
    commit_on(site, "master", {{"index.html", "<h1>Lantern</h1>\n"}}, "Initial commit",
              "Priya Nair", ago(hours(90)));
    commit_on(site, "master", {{"pricing.html", "<h1>Pricing</h1>\n"}},
              "LNT-21: a first pricing page", "Robin Ash", ago(hours(12)));

    Repo& data = add_repo("acme/lantern-data", "Exports to the warehouse.", "main", ago(hours(70)));
    commit_on(data, "main", {{"export.sql", "select 1;\n"}}, "Initial commit", "Jo Kim",
              ago(hours(70)));

    // These take the link ids 1 to 3. The lantern-data repository is left without a link, so it is
    // in the list of repositories but in no project.
    link(1, "acme/harbour-app", true);
    link(2, "acme/harbour-payments", true);
    link(3, "acme/lantern-site", true);
  }

  // Any owner reads as acme: the application checks the owner against its organisation.
  Repo* repo(std::string_view name) {
    auto slash = name.find('/');
    if (slash == std::string_view::npos) return nullptr;
    // Everything from the slash on is kept and the owner replaced: "other/harbour-app" looks up
    // "acme/harbour-app". A name without a slash finds nothing.
    auto found = repos.find(std::string(kOwner) + std::string(name.substr(slash)));
    return found == repos.end() ? nullptr : &found->second;
  }

  // A branch name or a hash (or a prefix of one at least 7 long).
  const Commit* resolve(const Repo& repo, std::string_view ref) {
    // A branch wins over a hash of the same spelling. An empty ref names no branch and is too
    // short for a hash, so it gives nullptr.
    if (auto branch = repo.branches.find(std::string(ref)); branch != repo.branches.end()) {
      return &commits.at(branch->second);
    }
    if (ref.size() < 7) return nullptr;
    for (const auto& [sha, commit] : commits) {
      // The commits of all repositories share one map, so a matching hash counts only if a branch
      // of this repository leads to it. When several match a prefix, the first in the order of the
      // hashes is taken.
      if (sha.starts_with(ref) && reaches(repo, sha)) return &commit;
    }
    return nullptr;
  }

  // Walks the parents breadth first and includes sha itself. A merge can lead to the same commit
  // by two ways, and the insert that fails stops the second visit.
  std::set<std::string> ancestors(const std::string& sha) {
    std::set<std::string> seen;
    std::deque<std::string> queue{sha};
    while (!queue.empty()) {
      auto next = queue.front();
      queue.pop_front();
      if (!seen.insert(next).second) continue;
      for (const auto& parent : commits.at(next).parents) queue.push_back(parent);
    }
    return seen;
  }

  bool reaches(const Repo& repo, const std::string& sha) {
    return std::ranges::any_of(
        repo.branches, [&](const auto& branch) { return ancestors(branch.second).contains(sha); });
  }

  // The newest commit that both reach.
  const Commit* merge_base(const std::string& a, const std::string& b) {
    auto of_a = ancestors(a);
    const Commit* best = nullptr;
    for (const auto& sha : ancestors(b)) {
      // "Newest" goes by the commit's date, not by its place in the graph. The result is nullptr
      // when the two share no commit.
      if (of_a.contains(sha) && (!best || commits.at(sha).date > best->date))
        best = &commits.at(sha);
    }
    return best;
  }

  // The commits reachable from `tip`, newest first.
  std::vector<const Commit*> history(const std::string& tip) {
    std::vector<const Commit*> list;
    for (const auto& sha : ancestors(tip)) list.push_back(&commits.at(sha));
    // Sorted by date alone; the order of commits with the same second is left open by
    // std::ranges::sort.
    std::ranges::sort(list, [](const Commit* a, const Commit* b) { return a->date > b->date; });
    return list;
  }

  // What compare finds out about two commits. An empty list of conflicts is what makes a pull
  // request mergeable; the compare route leaves that list out of its reply.
  struct Comparison {
    long ahead = 0, behind = 0;
    std::string diff;
    std::vector<std::string> conflicts;
  };

  Comparison compare(const std::string& base, const std::string& head) {
    auto of_base = ancestors(base);
    auto of_head = ancestors(head);
    Comparison result;
    // Adds 1 for each commit that only the head reaches. With base at A-B and head at A-C-D, ahead
    // is 2 and behind is 1.
    for (const auto& sha : of_head) result.ahead += !of_base.contains(sha);
    for (const auto& sha : of_base) result.behind += !of_head.contains(sha);
    const Commit* common = merge_base(base, head);
    const Files none;
    // Without a common commit both sides are compared with an empty tree. none is a named object
    // because from only refers to it.
    const Files& from = common ? common->files : none;
    // The diff runs from the common commit to the head, so what the base gained since then doesn't
    // show up as removed by the head.
    result.diff = tree_diff(from, commits.at(head).files);
    for (const auto& path : changed_paths(from, commits.at(base).files)) {
      // Conflicts are found per file, not per line: two edits at opposite ends of one file
      // conflict. If both sides arrived at the same content, or both deleted the file, there is
      // none; a deletion against an edit is one, as nullopt differs from any content.
      if (changed_paths(from, commits.at(head).files).contains(path) &&
          file_of(commits.at(base).files, path) != file_of(commits.at(head).files, path)) {
        result.conflicts.push_back(path);
      }
    }
    return result;
  }

  // nullopt stands for a missing file and keeps it apart from an empty one, which callers need to
  // tell a deletion from an edit.
  static std::optional<std::string> file_of(const Files& files, const std::string& path) {
    auto found = files.find(path);
    return found == files.end() ? std::nullopt : std::optional(found->second);
  }

  // The first loop finds added and edited files, as a path missing in from gives nullopt and
  // differs from any content. Deleted files aren't in to at all, hence the second loop.
  static std::set<std::string> changed_paths(const Files& from, const Files& to) {
    std::set<std::string> paths;
    for (const auto& [path, content] : to) {
      if (file_of(from, path) != content) paths.insert(path);
    }
    for (const auto& [path, content] : from) {
      if (!to.contains(path)) paths.insert(path);
    }
    return paths;
  }
};

namespace {

Record commit_record(const Commit& commit) {
  return {{"hash", commit.sha},        {"short", commit.sha.substr(0, 7)},
          {"subject", commit.subject}, {"body", commit.body},
          {"author", commit.author},   {"date", iso_time(commit.date)}};
}

Record pull_record(const Pull& pull) {
  return {{"number", pull.number},
          {"title", pull.title},
          {"description", pull.description},
          {"author", pull.author},
          {"head", pull.head},
          {"base", pull.base},
          {"status", pull.status},
          {"is_draft", pull.draft},
          {"created_at", iso_time(pull.created_at)},
          {"merged_at", pull.merged_at ? Record(iso_time(*pull.merged_at)) : Record(nullptr)}};
}

Record repo_record(const Repo& repo) {
  return {{"name", repo.name},
          {"description", repo.description},
          {"default_branch", repo.default_branch},
          {"updated", iso_time(repo.updated)}};
}

Record link_record(const Link& link) {
  return {{"id", link.id},
          {"project", link.project},
          {"repo", link.repo},
          {"default_branch", link.default_branch},
          {"is_primary", link.is_primary}};
}

Record body_of(const RecordedRequest& request) {
  // Parsing without exceptions turns malformed JSON into a value that is no object. The handlers
  // then see an empty object and treat each member as absent.
  Record body = Record::parse(request.body, nullptr, false);
  return body.is_object() ? body : Record::object();
}

std::string text_member(const Record& body, std::string_view name) {
  auto found = body.find(name);
  // A member of another type, such as a number or null, reads as "" just like a missing one.
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The request's query value, "" when absent.
std::string query_value(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.query_form()) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace

FakeGit::FakeGit(const DemoOrg& org) : state_(std::make_unique<State>()) {
  // No lock is taken, since no other thread can know this object before its constructor returns.
  state_->build(org, now());
}

FakeGit::~FakeGit() = default;

namespace {

// The answers of one request, with the state locked.
class GitCall {
 public:
  // Keeps references only, so the state and the request must outlive the call object, and the
  // caller must hold the state's mutex until the answer is built.
  GitCall(FakeGit::State& state, const RecordedRequest& request)
      : state_(state), request_(request) {}

  FakeResponse serve(const std::vector<std::string_view>& parts) {
    const auto& method = request_.method;
    if (parts.size() == 1 && parts[0] == "repos" && method == "GET") return repos();
    if (parts.size() == 3 && parts[0] == "orgs" && parts[2] == "repos" && method == "POST") {
      return create_repo(parts[1]);
    }
    if (parts.size() < 4 || parts[0] != "repos") return detail(404, "Not found.");
    Repo* repo = state_.repo(std::string(parts[1]) + "/" + std::string(parts[2]));
    if (!repo) return detail(404, "No such repository.");
    std::vector<std::string_view> rest(parts.begin() + 3, parts.end());
    // Compares the method and the parts after the repository with a route, where "*" takes any one
    // part. The path ".../pulls/2/merge" leaves {"pulls", "2", "merge"}, which fits {"pulls", "*",
    // "merge"}, and rest[1] is then the number.
    auto is = [&](std::string_view want_method, std::initializer_list<std::string_view> shape) {
      if (method != want_method || rest.size() != shape.size()) return false;
      return std::ranges::equal(rest, shape, [](std::string_view have, std::string_view want) {
        return want == "*" || have == want;
      });
    };
    if (is("GET", {"branches"})) return branches(*repo);
    if (is("POST", {"branches"})) return create_branch(*repo);
    if (is("GET", {"refs"})) return refs(*repo);
    if (is("GET", {"tree"})) return tree(*repo);
    if (is("GET", {"blob"})) return blob(*repo);
    if (is("GET", {"commits"})) return commits(*repo);
    if (is("GET", {"commits", "*"})) return commit(*repo, rest[1]);
    if (is("GET", {"compare"})) return compare(*repo);
    if (is("GET", {"pulls"})) return pulls(*repo);
    if (is("POST", {"pulls"})) return create_pull(*repo);
    if (is("GET", {"pulls", "*"})) return with_pull(*repo, rest[1], &GitCall::pull);
    if (is("POST", {"pulls", "*", "merge"})) return with_pull(*repo, rest[1], &GitCall::merge);
    return detail(404, "Not found.");
  }

 private:
  FakeGit::State& state_;
  const RecordedRequest& request_;

  FakeResponse repos() {
    Record list = Record::array();
    for (const auto& [name, repo] : state_.repos) list.push_back(repo_record(repo));
    return answer(200, {{"repos", list}});
  }

  FakeResponse create_repo(std::string_view org) {
    Record body = body_of(request_);
    std::string name = text_member(body, "name");
    if (!is_repo_name(name)) return detail(400, "That is not a repository name.");
    std::string full = std::string(kOwner) + "/" + name;
    // Letter case is ignored, so "Harbour-App" is taken when "acme/harbour-app" exists, although
    // the map itself would hold both.
    auto taken = std::ranges::any_of(state_.repos, [&](const auto& entry) {
      return std::ranges::equal(entry.first, full, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
      });
    });
    if (taken) return detail(409, "A repository with that name already exists.");
    Repo& repo = state_.add_repo(full, text_member(body, "description"), "main", now());
    // Without the readme the repository has no commit and no branch, so its default branch
    // resolves to nothing and the routes that read a ref answer 404.
    if (body.value("init_readme", false)) {
      state_.commit_on(repo, "main", {{"README.md", "# " + name + "\n"}}, "Initial commit",
                       "Robin Ash", now());
    }
    return answer(201, {{"org", org}, {"name", name}, {"flat", false}, {"default_branch", "main"}});
  }

  FakeResponse branches(const Repo& repo) {
    Record names = Record::array();
    for (const auto& [name, tip] : repo.branches) names.push_back(name);
    return answer(200, {{"branches", names}});
  }

  FakeResponse refs(const Repo& repo) {
    Record list = Record::array();
    for (const auto& [name, tip] : repo.branches) list.push_back({{"name", name}, {"sha", tip}});
    return answer(200, {{"default_branch", repo.default_branch}, {"branches", list}});
  }

  FakeResponse create_branch(Repo& repo) {
    Record body = body_of(request_);
    std::string name = text_member(body, "name");
    std::string from = text_member(body, "from");
    if (repo.branches.contains(name)) return detail(409, "A branch with that name already exists.");
    // The starting point may be a branch or a hash, as resolve takes both. The new branch stores
    // the hash it finds and so doesn't follow the branch it was cut from.
    const Commit* start = state_.resolve(repo, from);
    if (!start) return detail(404, "No such starting branch.");
    repo.branches[name] = start->sha;
    return answer(201, {{"name", name}, {"from", from}, {"sha", start->sha}});
  }

  // The commit that a reading route looks at: the ref of the query, or the default branch when
  // there is none. It is nullptr for an unknown ref, which the callers turn into a 404.
  const Commit* ref_commit(const Repo& repo) {
    std::string ref = query_value(request_, "ref");
    return state_.resolve(repo, ref.empty() ? repo.default_branch : ref);
  }

  FakeResponse tree(const Repo& repo) {
    const Commit* at = ref_commit(repo);
    if (!at) return detail(404, "No such ref.");
    std::string folder = query_value(request_, "path");
    while (folder.ends_with('/')) folder.pop_back();
    // The closing slash keeps the folder "src" from also matching "src2/a.ts". It also means that
    // a path naming a file finds nothing below it and gets the 404.
    std::string prefix = folder.empty() ? "" : folder + "/";
    std::map<std::string, Record> entries;
    for (const auto& [path, content] : at->files) {
      if (!path.starts_with(prefix)) continue;
      std::string rest = path.substr(prefix.size());
      auto slash = rest.find('/');
      if (slash == std::string::npos) {
        entries[rest] = {{"name", rest}, {"type", "blob"}, {"size", content.size()}};
      } else {
        // Folders exist only as parts of file paths. "src/board.ts" and "src/list.ts" both lead
        // here with "src", and try_emplace keeps the first entry, so the folder is listed once.
        entries.try_emplace(
            rest.substr(0, slash),
            Record{{"name", rest.substr(0, slash)}, {"type", "tree"}, {"size", nullptr}});
      }
    }
    // An empty root is an answer, as of a tree without files, but a folder can't be empty, so no
    // entries below it mean that it doesn't exist.
    if (entries.empty() && !folder.empty()) return detail(404, "No such path.");
    Record list = Record::array();
    for (auto& [name, entry] : entries) list.push_back(std::move(entry));
    return answer(200, {{"entries", list}});
  }

  FakeResponse blob(const Repo& repo) {
    const Commit* at = ref_commit(repo);
    std::string path = query_value(request_, "path");
    auto file = at ? at->files.find(path) : Files::const_iterator();
    // The test of at must stay first: without a commit the iterator is only default-constructed
    // and mustn't be compared.
    if (!at || file == at->files.end()) return detail(404, "No such file.");
    return answer(200, {{"path", path}, {"size", file->second.size()}, {"content", file->second}});
  }

  FakeResponse commits(const Repo& repo) {
    const Commit* tip = ref_commit(repo);
    if (!tip) return detail(404, "No such ref.");
    long limit = whole_number(query_value(request_, "limit")).value_or(kDefaultCommits);
    long offset = whole_number(query_value(request_, "offset")).value_or(0);
    Record list = Record::array();
    auto history = state_.history(tip->sha);
    // With 25 commits, an offset of 20 and a limit of 20, the indexes 20 to 24 are returned. A
    // negative offset starts at 0, one past the end gives an empty list, and so does a limit of 0
    // or less.
    for (long i = std::max(offset, 0L); i < static_cast<long>(history.size()) && limit > 0;
         ++i, --limit) {
      list.push_back(commit_record(*history[i]));
    }
    return answer(200, {{"commits", list}});
  }

  FakeResponse commit(const Repo& repo, std::string_view sha) {
    const Commit* found = state_.resolve(repo, sha);
    if (!found) return detail(404, "No such commit.");
    const Files none;
    // A commit is shown against its first parent, so a merge shows what it brought into the base
    // branch. A first commit is compared with an empty tree and shows its files as new.
    const Files& before =
        found->parents.empty() ? none : state_.commits.at(found->parents[0]).files;
    Record record = commit_record(*found);
    record["parents"] = found->parents;
    record["diff"] = tree_diff(before, found->files);
    record["truncated"] = false;
    return answer(200, record);
  }

  FakeResponse compare(const Repo& repo) {
    std::string base = query_value(request_, "base");
    std::string head = query_value(request_, "head");
    const Commit* from = state_.resolve(repo, base);
    const Commit* to = state_.resolve(repo, head);
    if (!from || !to) return detail(404, "No such branch.");
    auto result = state_.compare(from->sha, to->sha);
    return answer(200, {{"base", base},
                        {"head", head},
                        {"ahead", result.ahead},
                        {"behind", result.behind},
                        {"diff", result.diff},
                        {"truncated", false}});
  }

  FakeResponse pulls(const Repo& repo) {
    std::string status = query_value(request_, "status");
    Record list = Record::array();
    for (const auto& pull : repo.pulls) {
      if (status.empty() || pull.status == status) list.push_back(pull_record(pull));
    }
    return answer(200, {{"pulls", list}});
  }

  FakeResponse create_pull(Repo& repo) {
    Record body = body_of(request_);
    Pull pull{.number = static_cast<long>(repo.pulls.size()) + 1,
              .title = text_member(body, "title"),
              .description = text_member(body, "description"),
              .author = "Robin Ash",
              .head = text_member(body, "head"),
              .base = text_member(body, "base"),
              .created_at = now()};
    // Only branch names will do here, as a pull request looks its branches up by name later; a
    // hash that resolve would take gets the 404.
    if (!repo.branches.contains(pull.head) || !repo.branches.contains(pull.base)) {
      return detail(404, "No such branch.");
    }
    // Only open requests stand in the way, so the same pair of branches can be proposed again
    // after a merge.
    auto open = std::ranges::any_of(repo.pulls, [&](const Pull& p) {
      return p.status == "open" && p.head == pull.head && p.base == pull.base;
    });
    if (open) return detail(409, "A pull request of that branch is open already.");
    repo.pulls.push_back(pull);
    return answer(201, pull_record(pull));
  }

  using PullServe = FakeResponse (GitCall::*)(Repo&, Pull&);
  FakeResponse with_pull(Repo& repo, std::string_view number, PullServe serve) {
    auto wanted = whole_number(number);
    // Text that isn't a number becomes 0, which no pull request has, as they count from 1; both
    // cases end in the same 404.
    auto pull = std::ranges::find(repo.pulls, wanted.value_or(0), &Pull::number);
    if (pull == repo.pulls.end()) return detail(404, "No such pull request.");
    return (this->*serve)(repo, *pull);
  }

  FakeResponse pull(Repo& repo, Pull& pull) {
    Record record = pull_record(pull);
    auto head = repo.branches.find(pull.head);
    auto base = repo.branches.find(pull.base);
    // The hash is looked up now and not stored with the pull request, so it moves with each commit
    // on the branch.
    record["head_sha"] = head == repo.branches.end() ? Record(nullptr) : Record(head->second);
    if (head == repo.branches.end() || base == repo.branches.end()) {
      record["compare"] = {{"error", "a branch of it no longer exists"}};
      return answer(200, record);
    }
    // Compared anew on each read. After a merge the head is an ancestor of the base, so ahead is
    // then 0.
    auto result = state_.compare(base->second, head->second);
    bool mergeable = result.conflicts.empty();
    record["mergeable"] = mergeable;
    record["compare"] = {{"ahead", result.ahead},  {"behind", result.behind},
                         {"mergeable", mergeable}, {"conflicts", result.conflicts},
                         {"diff", result.diff},    {"truncated", false}};
    return answer(200, record);
  }

  FakeResponse merge(Repo& repo, Pull& pull) {
    if (pull.status != "open") return detail(405, "Only an open pull request can be merged.");
    // Copies, because the entry of the base branch is overwritten below while both hashes are
    // still needed as parents of the merge.
    const std::string head = repo.branches.at(pull.head);
    const std::string base = repo.branches.at(pull.base);
    auto result = state_.compare(base, head);
    if (!result.conflicts.empty()) return detail(409, "The branches conflict.");
    // The base's files with what the head changed since they parted.
    const Commit* common = state_.merge_base(base, head);
    const Files none;
    const Files& from = common ? common->files : none;
    std::vector<Change> changes;
    // Taking whole files from the head loses nothing of the base, since the check above has ruled
    // out files that both changed differently. If the base edited a.txt and the head b.txt, the
    // merge has both edits. A file that the head deleted comes back from file_of as nullopt and is
    // erased.
    for (const auto& path : FakeGit::State::changed_paths(from, state_.commits.at(head).files)) {
      changes.emplace_back(path, FakeGit::State::file_of(state_.commits.at(head).files, path));
    }
    auto at = now();
    // The base is the first parent and supplies the tree that the changes are laid over. The head
    // as second parent lets ancestors reach the merged commits from the base branch.
    std::string sha =
        state_.commit(&base, std::move(changes),
                      "Merge pull request #" + std::to_string(pull.number) + " from " + pull.head,
                      "Robin Ash", at, pull.title, &head);
    repo.branches[pull.base] = sha;
    repo.updated = at;
    pull.status = "merged";
    pull.merged_at = at;
    return answer(200, {{"merged", true}, {"merge_commit", sha}});
  }
};

// The code that names a ticket in one repository.
Record ticket_refs(FakeGit::State& state, const Repo& repo, const std::string& key) {
  Record refs = Record::array();
  // The ids are counted afresh in each call, so they are unique only within one repository's list
  // and may shift when a commit is added.
  long id = 0;
  auto names_key = [&](std::string_view text) {
    for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
      auto after = at + key.size();
      // "HBR-1" is found in "feature/HBR-1-offline-mode" but not in "HBR-10", where a digit
      // follows, nor in "XHBR-1", where a letter precedes. A rejected match isn't the end: the
      // search goes on one character later.
      bool bounded_before = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
      bool bounded_after =
          after == text.size() || !std::isdigit(static_cast<unsigned char>(text[after]));
      if (bounded_before && bounded_after) return true;
    }
    return false;
  };
  std::set<std::string> seen;
  for (const auto& [branch, tip] : repo.branches) {
    for (const Commit* commit : state.history(tip)) {
      // Branches share history, and seen lists a commit once, under the first branch in name order
      // that reaches it. The newline between subject and body keeps a key from being read across
      // the two.
      if (!names_key(commit->subject + "\n" + commit->body) || !seen.insert(commit->sha).second)
        continue;
      refs.push_back({{"id", ++id},
                      {"kind", "commit"},
                      {"ref", commit->sha},
                      {"state", nullptr},
                      {"title", commit->subject},
                      {"at", iso_time(commit->date)},
                      {"author", commit->author}});
    }
    if (names_key(branch)) {
      const Commit& commit = state.commits.at(tip);
      refs.push_back({{"id", ++id},
                      {"kind", "branch"},
                      {"ref", branch},
                      {"state", nullptr},
                      {"title", branch},
                      {"at", iso_time(commit.date)},
                      {"author", commit.author}});
    }
  }
  for (const auto& pull : repo.pulls) {
    if (!names_key(pull.title + "\n" + pull.description + "\n" + pull.head)) continue;
    refs.push_back({{"id", ++id},
                    {"kind", "pull_request"},
                    {"ref", std::to_string(pull.number)},
                    {"state", pull.status},
                    {"title", pull.title},
                    {"at", iso_time(pull.created_at)},
                    {"author", pull.author}});
  }
  return refs;
}

}  // namespace

FakeResponse FakeGit::serve(const RecordedRequest& request, std::string_view path) {
  // Held until the answer is complete, because GitCall works on references into the state.
  std::lock_guard lock(state_->mutex);
  auto parts = segments(path);
  if (parts.size() < 2 || parts[0] != "git" || parts[1] != "api") return detail(404, "Not found.");
  return GitCall(*state_, request).serve({parts.begin() + 2, parts.end()});
}

std::optional<FakeResponse> FakeGit::serve_code(const RecordedRequest& request,
                                                std::string_view path) {
  auto parts = segments(path);  // "api", ...
  const auto& method = request.method;
  bool repositories = parts.size() == 2 && parts[1] == "repositories";
  bool project_links = parts.size() >= 4 && parts[1] == "projects" && parts[3] == "repositories";
  bool ticket_code = parts.size() == 4 && parts[1] == "tickets" && parts[3] == "code";
  // nullopt tells the caller that the path is none of these routes. It is decided by the path
  // alone; from here on each request gets an answer, if only a 404 or 405.
  if (!repositories && !project_links && !ticket_code) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  State& state = *state_;
  if (repositories && method == "GET") {
    Record list = Record::array();
    for (const auto& link : state.links) list.push_back(link_record(link));
    return answer(200, list);
  }
  auto id = whole_number(parts.size() > 2 ? parts[2] : "");
  if (!id) return detail(404, "Not found.");
  if (ticket_code && method == "GET") {
    auto ticket = state.tickets.find(*id);
    if (ticket == state.tickets.end()) return detail(404, "Not found.");
    // The project of the ticket selects the links, so code in a repository that its project isn't
    // linked to isn't found even if it names the key.
    const auto& [key, project] = ticket->second;
    Record repos = Record::array();
    long commits = 0, branches = 0, prs_open = 0;
    for (const auto& link : state.links) {
      if (link.project != project) continue;
      Record refs = ticket_refs(state, state.repos.at(link.repo), key);
      for (const auto& ref : refs) {
        // Each comparison adds 0 or 1. For HBR-1 the demo data of harbour-app gives 2 commits, 1
        // branch and 1 open pull request; once that is merged it stays in refs but no longer
        // counts in prs_open.
        commits += ref["kind"] == "commit";
        branches += ref["kind"] == "branch";
        prs_open += ref["kind"] == "pull_request" && ref["state"] == "open";
      }
      repos.push_back({{"repo", link.repo}, {"refs", refs}});
    }
    return answer(
        200, {{"repos", repos},
              {"summary", {{"commits", commits}, {"branches", branches}, {"prs_open", prs_open}}}});
  }
  if (!project_links) return detail(405, "Method not allowed.");
  if (parts.size() == 4 && method == "GET") {
    Record list = Record::array();
    for (const auto& link : state.links) {
      if (link.project == *id) list.push_back(link_record(link));
    }
    return answer(200, list);
  }
  if (parts.size() == 4 && method == "POST") {
    Record body = body_of(request);
    Repo* repo = state.repo(text_member(body, "repo"));
    if (!repo) return answer(400, {{"repo", {"No such repository."}}});
    // A project's first link becomes primary whether or not the request asks for it. This must be
    // worked out before the new link is added, which would otherwise count itself.
    bool first = std::ranges::none_of(state.links, [&](const Link& l) { return l.project == *id; });
    bool primary = first || body.value("is_primary", false);
    if (primary) {
      // Takes the mark from the project's other links, so that a new primary link is its only one;
      // links of other projects keep theirs.
      for (auto& link : state.links)
        link.is_primary = link.project == *id ? false : link.is_primary;
    }
    std::string branch = text_member(body, "default_branch");
    // Stores the repository's own name and not the requested one, whose owner may differ;
    // ticket_code later looks it up with repos.at. next_link only goes up, so the id of a deleted
    // link isn't given out again.
    state.links.push_back({state.next_link++, *id, repo->name,
                           branch.empty() ? repo->default_branch : branch, primary});
    return answer(201, link_record(state.links.back()));
  }
  auto link_id = whole_number(parts.size() == 5 ? parts[4] : "");
  if (link_id && method == "DELETE") {
    // The project must match as well as the id, so a link can't be removed through another
    // project's path; that counts as not found.
    auto removed = std::erase_if(
        state.links, [&](const Link& l) { return l.id == *link_id && l.project == *id; });
    return removed ? FakeResponse{.status = 204} : detail(404, "Not found.");
  }
  return detail(405, "Method not allowed.");
}

}  // namespace brindle::fakes
