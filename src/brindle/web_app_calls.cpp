/*
 * Decides which deploy, AI and Git calls may be made, and sends those that pass. Each call
 * coroutine first runs its check, which matches the path to a route table, applies the rules on
 * owner, query or body that fit the family, and yields either the web application's address or a
 * refusal. send_checked then sends the request to that address or answers with the refusal, so a
 * refused call never reaches send_api_request. The checks read the settings and change nothing.
 */
#include "brindle/web_app_calls.hpp"

#include <algorithm>
#include <array>

#include "brindle/web_app_validators.hpp"
#include "core/org_slug.hpp"
#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

using enum Method;

// The host of the default web-app address, which the gate messages name.
constexpr std::string_view kWebAppHost = [] {
  std::string_view host = kDefaultVrelBaseUrl;
  host.remove_prefix(std::string_view("https://").size());
  host.remove_suffix(std::string_view("/app").size());
  return host;
}();
// Stops the build when the default address changes, so that the cut above and the host named in
// the messages are looked at again.
static_assert(kWebAppHost == "brindle.fenwharf.cloud");

std::string gate_message(std::string_view reached) {
  return std::string(reached) + std::string(kWebAppHost) +
         "; the Brindlewick address in Settings is not " + std::string(kWebAppHost) + "'s /app";
}

// The text is built once, on first use, and lives until the program ends. This is what lets
// callers pass its address to web_app_or.
const std::string& deploy_gate() {
  static const std::string message = gate_message("Deploys are reached through ");
  return message;
}
// Also the refusal check_web_app itself gives for an address of the wrong form, which is why
// check_ai_call needs no gate text of its own.
const std::string& ai_gate() {
  static const std::string message = gate_message("Brindlewick's AI is reached through ");
  return message;
}
const std::string& git_gate() {
  static const std::string message = gate_message("Code is reached through ");
  return message;
}

// The closing slashes are part of these patterns: a path without its last slash matches none of
// them. The Git tables below are written without one.
const std::vector<Route> kDeployRoutes = {
    {Get, "/deploy/api/repos/{repo}/"},
    {Get, "/deploy/api/repos/{repo}/poller/"},
    {Get, "/deploy/api/repos/{repo}/live/"},
    {Get, "/deploy/api/jobs/{job}/"},
    {Get, "/deploy/api/builds/{id}/"},
    {Post, "/deploy/api/jobs/{job}/builds/", {"ticket", "commit"}, check_deploy_build_body},
};

const std::vector<Route> kAiRoutes = {
    {Post, "/api/ai/jobs/", {"kind", "target_ids"}, check_ai_job_body},
    {Get, "/api/ai/jobs/{id}/"},
    {Get, "/api/ai/usage/"},
};

// Only the merge route accepts an empty object, so a merge may be asked for without naming a
// strategy.
const std::vector<Route> kGitWriteRoutes = {
    {Post,
     "/git/api/orgs/{org}/repos",
     {"name", "description", "init_readme"},
     check_repo_create_body},
    {Post, "/git/api/repos/{repo}/branches", {"name", "from"}, check_branch_create_body},
    {Post,
     "/git/api/repos/{repo}/pulls",
     {"title", "base", "head", "description"},
     check_pull_create_body},
    {Post,
     "/git/api/repos/{repo}/pulls/{id}/merge",
     {"strategy"},
     check_merge_body,
     EmptyBody::Allowed},
};

// Query parameters travel apart from the path. A path ending in "refs?limit=5" would match no
// pattern, since its last segment is not "refs".
const std::vector<Route> kGitReadRoutes = {
    {Get, "/git/api/repos"},
    {Get, "/git/api/repos/{repo}/branches"},
    {Get, "/git/api/repos/{repo}/refs"},
    {Get, "/git/api/repos/{repo}/tree"},
    {Get, "/git/api/repos/{repo}/blob"},
    {Get, "/git/api/repos/{repo}/commits"},
    {Get, "/git/api/repos/{repo}/commits/{sha}"},
    {Get, "/git/api/repos/{repo}/compare"},
    {Get, "/git/api/repos/{repo}/pulls"},
    {Get, "/git/api/repos/{repo}/pulls/{id}"},
};

constexpr std::array<std::string_view, 7> kGitQueryNames = {"ref",  "path", "limit", "offset",
                                                            "base", "head", "status"};

// Each prefix ends in a slash, so that what follows it is the start of a segment.
constexpr std::string_view kDeployRepos = "/deploy/api/repos/";
constexpr std::string_view kDeployJobs = "/deploy/api/jobs/";
constexpr std::string_view kGitOrgs = "/git/api/orgs/";
constexpr std::string_view kGitRepos = "/git/api/repos/";

// The path's segment right after `prefix`.
std::string_view segment_after(std::string_view path, std::string_view prefix) {
  // The path must begin with the prefix; substr throws when the path is shorter. With the Git
  // repository prefix, "/git/api/repos/north/site/refs" gives "north". When no slash follows, the
  // whole rest is the segment.
  std::string_view rest = path.substr(prefix.size());
  return rest.substr(0, rest.find('/'));
}

bool is_org(const Settings& settings, std::string_view owner) {
  // A setting that is not a valid slug matches no owner at all. The comparison is exact, including
  // letter case.
  return is_valid_org_slug(settings.org) && owner == settings.org;
}

bool is_protected_job(std::string_view path) {
  // Lower-casing makes the test ignore letter case. A longer name counts only when a dash follows
  // the protected one, so a name that merely begins with the same letters is not caught.
  std::string job = lower_ascii(segment_after(path, kDeployJobs));
  return job == "palisand" || job == "jx-palisand" || job.starts_with("palisand-") ||
         job.starts_with("jx-palisand-");
}

std::unexpected<ApiError> refused(std::string message) {
  return std::unexpected(refused_error(std::move(message)));
}

std::string not_our_repository(std::string_view owner) {
  return std::string(owner) + "/\u2026 is not a repository of this organisation";
}

// The web application's address, or the gate's refusal with `gate` as its text when given.
std::expected<std::string, ApiError> web_app_or(const Settings& settings, const std::string* gate) {
  // A given gate text replaces whatever reason the address check had. Without one, that reason is
  // passed on, including the one from api_base_url.
  auto address = check_web_app(settings);
  if (address) return *address;
  return std::unexpected(
      ApiError{ApiErrorKind::App, 0, gate ? *gate : address.error(), std::nullopt});
}

// Sends to the address the checks gave, or answers with their refusal.
Task<ApiAnswer> send_checked(const ApiAccess& access, Settings settings,
                             std::expected<std::string, ApiError> address, std::string path,
                             std::vector<QueryPair> query, std::optional<json> body,
                             Method method) {
  // The arguments other than access are taken by value, so the coroutine owns them while the
  // request is under way. access is a reference and must outlive the task.
  if (!address) co_return std::unexpected(address.error());
  co_return co_await send_api_request(access, std::move(settings), *std::move(address),
                                      std::move(path), std::move(query), std::move(body), method);
}

}  // namespace

std::span<const Route> deploy_routes() { return kDeployRoutes; }
std::span<const Route> ai_routes() { return kAiRoutes; }
std::span<const Route> git_write_routes() { return kGitWriteRoutes; }
std::span<const Route> git_read_routes() { return kGitReadRoutes; }
std::span<const std::string_view> git_query_names() { return kGitQueryNames; }

std::expected<std::string, std::string> check_web_app(const Settings& settings) {
  auto base = api_base_url(settings);
  if (!base) return std::unexpected(base.error());
  std::string_view text = *base;
  if (text.size() >= 8 && text.starts_with("http") && text.ends_with("/app") &&
      text[text.size() - 5] != '/') {
    return std::string(text.substr(0, text.size() - 4));
  }
  return std::unexpected(ai_gate());
}

std::expected<std::string, ApiError> check_deploy_call(const Settings& settings, Method method,
                                                       std::string_view path, const json* body) {
  // Matching comes first, so the tests below work on a path of known form.
  auto route = match_call(deploy_routes(), method, path);
  if (!route) return std::unexpected(route.error());
  if (!is_valid_org_slug(settings.org)) return refused("no organisation is chosen");
  // Job and build paths name no owner, so only repository paths can be compared with the chosen
  // organisation.
  if (path.starts_with(kDeployRepos)) {
    std::string_view owner = segment_after(path, kDeployRepos);
    if (owner != settings.org) return refused(not_our_repository(owner));
  }
  // Only starting a build is stopped; reading the same job with Get still passes. The test stands
  // before the body rules, so this refusal is given whatever the body holds.
  if (method == Post && path.starts_with(kDeployJobs) && is_protected_job(path)) {
    return refused("the job that deploys Palisand itself is deployed by hand, never from here");
  }
  if (auto rules = check_body_rules(**route, method, body); !rules)
    return std::unexpected(rules.error());
  // The address is checked last, so a call that breaks a rule is told about that rule even when
  // the address in the settings is wrong too.
  return web_app_or(settings, &deploy_gate());
}

std::expected<std::string, ApiError> check_ai_call(const Settings& settings, Method method,
                                                   std::string_view path, const json* body) {
  auto route = match_call(ai_routes(), method, path);
  if (!route) return std::unexpected(route.error());
  if (auto rules = check_body_rules(**route, method, body); !rules)
    return std::unexpected(rules.error());
  return web_app_or(settings, nullptr);
}

std::expected<std::string, ApiError> check_git_read(const Settings& settings, std::string_view path,
                                                    std::span<const QueryPair> query) {
  auto route = match_call(git_read_routes(), Get, path);
  if (!route) return std::unexpected(route.error());
  for (const auto& [name, value] : query) {
    // One list of names serves all Git reads, whichever route matched. Values are not examined
    // here.
    if (std::ranges::find(kGitQueryNames, std::string_view(name)) == kGitQueryNames.end()) {
      return refused("this app does not send the query parameter " + name + " to Git");
    }
  }
  // The plain list "/git/api/repos" lacks the prefix's closing slash and names no owner, so it
  // skips this test.
  if (path.starts_with(kGitRepos)) {
    std::string_view owner = segment_after(path, kGitRepos);
    if (!is_org(settings, owner)) return refused(not_our_repository(owner));
  }
  return web_app_or(settings, &git_gate());
}

std::expected<std::string, ApiError> check_git_write(const Settings& settings,
                                                     std::string_view path, const json* body) {
  auto route = match_call(git_write_routes(), Post, path);
  if (!route) return std::unexpected(route.error());
  // The routes in the write table begin with one of these two prefixes, so after a match the other
  // one is certain. A new route with a different start would need its own case here.
  std::string_view owner = segment_after(path, path.starts_with(kGitOrgs) ? kGitOrgs : kGitRepos);
  if (!is_org(settings, owner)) return refused(std::string(owner) + " is not this organisation");
  if (auto rules = check_body_rules(**route, Post, body); !rules)
    return std::unexpected(rules.error());
  return web_app_or(settings, &git_gate());
}

Task<ApiAnswer> deploy_call(const ApiAccess& access, Settings settings, Method method,
                            std::string path, std::optional<json> body) {
  // The check must finish before the next statement moves settings, path and body away. Its result
  // is a string of its own, so the moves do not disturb it. A call without a body is passed on as
  // nullptr, which the body rules tell apart from an empty object.
  auto address = check_deploy_call(settings, method, path, body ? &*body : nullptr);
  co_return co_await send_checked(access, std::move(settings), std::move(address), std::move(path),
                                  {}, std::move(body), method);
}

Task<ApiAnswer> ai_call(const ApiAccess& access, Settings settings, Method method, std::string path,
                        std::optional<json> body) {
  auto address = check_ai_call(settings, method, path, body ? &*body : nullptr);
  co_return co_await send_checked(access, std::move(settings), std::move(address), std::move(path),
                                  {}, std::move(body), method);
}

Task<ApiAnswer> git_read_call(const ApiAccess& access, Settings settings, std::string path,
                              std::vector<QueryPair> query) {
  // The query is checked as a view here and only then moved on to be sent.
  auto address = check_git_read(settings, path, query);
  co_return co_await send_checked(access, std::move(settings), std::move(address), std::move(path),
                                  std::move(query), std::nullopt, Get);
}

Task<ApiAnswer> git_write_call(const ApiAccess& access, Settings settings, std::string path,
                               json body) {
  // A Git write has a body by its signature, so one with nothing to say sends an empty object,
  // which only the merge route allows.
  auto address = check_git_write(settings, path, &body);
  co_return co_await send_checked(access, std::move(settings), std::move(address), std::move(path),
                                  {}, std::move(body), Post);
}

}  // namespace brindle
