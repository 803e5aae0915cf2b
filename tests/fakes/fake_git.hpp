#pragma once
// The web application's Git service for the fake backlog service, over a few small in-memory
// repositories of the demo organisation (owner "acme") whose commits, branches and pull
// requests name demo ticket keys. Diffs are real unified diffs of the stored files. Under the
// web application's /git/api/ (a path without the owner check of the application: any owner
// reads as acme):
//   GET repos ({repos: [{name, description, default_branch, updated}]});
//   POST orgs/{org}/repos {name, description?, init_readme?} ({org, name, flat, default_branch};
//       409 when the name is taken, 400 for a bad name);
//   GET repos/{repo}/branches ({branches: [name]}); POST repos/{repo}/branches {name, from}
//       ({name, from, sha}; 409 taken, 404 no such starting branch);
//   GET repos/{repo}/refs ({default_branch, branches: [{name, sha}]});
//   GET repos/{repo}/tree (ref, path: {entries: [{name, type, size}]});
//   GET repos/{repo}/blob (ref, path: {path, size, content});
//   GET repos/{repo}/commits (ref, limit, offset: {commits: [{hash, short, subject, body,
//       author, date}]}); GET repos/{repo}/commits/{sha} (a prefix will do; the commit with
//       {diff, truncated});
//   GET repos/{repo}/compare (base, head: {base, head, ahead, behind, diff, truncated});
//   GET repos/{repo}/pulls (status: {pulls}); POST repos/{repo}/pulls {title, base, head,
//       description?} (the pull request; 409 while one of head into base is open);
//   GET repos/{repo}/pulls/{n} (with head_sha, mergeable and compare {ahead, behind,
//       mergeable, conflicts, diff, truncated});
//   POST repos/{repo}/pulls/{n}/merge {strategy?} ({merged, merge_commit}: a merge commit on
//       the base; 405 when the pull request is not open).
// And the backlog API's code routes, under {prefix}/api/:
//   GET projects/{id}/repositories/, POST projects/{id}/repositories/ {repo, default_branch?,
//       is_primary?}, DELETE projects/{id}/repositories/{link}/, GET repositories/;
//   GET tickets/{id}/code/ ({repos: [{repo, refs: [{id, kind, ref, state, title, at,
//       author}]}], summary: {commits, branches, prs_open}}), found in the repositories linked
//       to the ticket's project.

#include <memory>
#include <optional>
#include <string_view>

#include "fakes/demo_org.hpp"
#include "fakes/http_server.hpp"

namespace brindle::fakes {

class FakeGit {
 public:
  explicit FakeGit(const DemoOrg& org);
  ~FakeGit();
  FakeGit(const FakeGit&) = delete;
  FakeGit& operator=(const FakeGit&) = delete;

  // A request under /git/api/; `path` begins there.
  FakeResponse serve(const RecordedRequest& request, std::string_view path);
  // A request of the backlog API (`path` begins "/api/"); none when it is not a code route.
  std::optional<FakeResponse> serve_code(const RecordedRequest& request, std::string_view path);

  struct State;  // the repositories and links, behind a mutex

 private:
  std::unique_ptr<State> state_;
};

}  // namespace brindle::fakes
