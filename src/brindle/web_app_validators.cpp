/*
 * Checks the JSON bodies of the web application's writes one field at a time and answers with the
 * first refusal; a default-made Check means the body passed. Small predicates judge single values,
 * and the body checks combine them with the shared field rules. Members that a check does not ask
 * for are not refused here.
 */
#include "brindle/web_app_validators.hpp"

#include <algorithm>
#include <string>

namespace brindle {
namespace {

// The ranges are spelled out so that the locale plays no part and bytes of non-ASCII text simply
// fail.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The view points into the JSON value's own string, so it must not outlive that value. A null
// pointer and a value that is not a string both give an empty view.
std::string_view text_or_empty(const json* value) {
  return value && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                     : std::string_view();
}

bool is_commit(const json& value) {
  std::string_view text = text_or_empty(&value);
  // A number such as 1234567 is refused: only a string counts, even when its digits would fit.
  return value.is_string() && text.size() >= 7 && text.size() <= 40 &&
         std::ranges::all_of(text, is_hex);
}

bool is_new_repo_name(const json* value) {
  std::string_view name = text_or_empty(value);
  // The empty test comes before front(), which needs a character. For example "a.b-c" passes,
  // while ".abc" fails on its first character.
  return !name.empty() && name.size() <= 100 && is_ascii_alnum(name.front()) &&
         std::ranges::all_of(
             name, [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

bool is_branch(const json* value) {
  return value && value->is_string() && is_git_ref_name(text_or_empty(value));
}

// "project:7" or "program:7".
bool is_duplicates_scope(const json& value) {
  std::string_view text = text_or_empty(&value);
  // Splits at the first colon, so "project:7" gives the kind "project" and the digits "7". A value
  // that is not a string becomes empty text, has no colon and is refused.
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view kind = text.substr(0, colon);
  return (kind == "project" || kind == "program") && is_id_digits(text.substr(colon + 1));
}

// Checks the listed branch fields in order; the first that fails names itself.
Check check_branches(const json& body, std::initializer_list<std::string_view> keys,
                     std::string_view subject) {
  for (std::string_view key : keys) {
    if (!is_branch(member(body, key))) {
      // Subject and key form the message: a bad "from" of a new branch gives "a branch's from is a
      // branch name git accepts". A missing field fails in the same way, since is_branch refuses
      // null.
      return refuse(std::string(subject) + std::string(key) + " is a branch name git accepts");
    }
  }
  return {};
}

}  // namespace

Check check_deploy_build_body(const json& body) {
  if (!is_ticket_ref(member(body, "ticket")))
    return refuse("a deploy names its ticket by id or key");
  const json* commit = member(body, "commit");
  if (commit && !is_commit(*commit)) return refuse("a deploy's commit is 7 to 40 hex digits");
  return {};
}

Check check_ai_job_body(const json& body) {
  const Words kinds{"groom", "duplicates"};
  const json* kind = member(body, "kind");
  if (!kind || !is_one_of(*kind, kinds)) return refuse("an AI job is one of " + word_list(kinds));
  const json* targets = member(body, "target_ids");
  if (!targets || !targets->is_array()) return refuse("an AI job names its targets");
  // The kind decides how target_ids is read; past this block it can only be "duplicates".
  if (*kind == "groom") {
    if (targets->empty() || !is_list_of_ids(*targets, 10))
      return refuse("a groom names 1 to 10 ticket ids");
    return {};
  }
  // The size is tested first because front() on an empty array is undefined.
  if (targets->size() != 1 || !is_duplicates_scope(targets->front())) {
    return refuse("finding duplicates names one project:<id> or program:<id>");
  }
  return {};
}

Check check_repo_create_body(const json& body) {
  if (!is_new_repo_name(member(body, "name"))) {
    return refuse(
        "a repository name starts with a letter or digit and has only letters, digits, '.', '_' "
        "and '-' (up to 100)");
  }
  if (!absent_or_text_within(member(body, "description"), 1000)) {
    return refuse("a repository's description is text, up to 1000 characters");
  }
  return check_optional_bool(body, "init_readme");
}

Check check_branch_create_body(const json& body) {
  return check_branches(body, {"name", "from"}, "a branch's ");
}

Check check_pull_create_body(const json& body) {
  const json* title = member(body, "title");
  // A title is required, unlike the description below, which may be absent.
  if (!title || !is_filled_text_within(*title, 255))
    return refuse("a pull request has a title of 1 to 255 characters");
  if (auto branches = check_branches(body, {"base", "head"}, "a pull request's "); !branches)
    return branches;
  if (!absent_or_text_within(member(body, "description"), 4000)) {
    return refuse("a pull request's description is text, up to 4000 characters");
  }
  return {};
}

Check check_merge_body(const json& body) {
  if (!absent_or_one_of(member(body, "strategy"), {"merge", "fast-forward"})) {
    return refuse("a merge is a merge commit or a fast-forward (never a rebase)");
  }
  return {};
}

// An empty text would pass the character test, so it is refused separately, before front() and
// back() are reached. "feature/a.b" passes, "feature/.b" fails on "/." and "release.lock" fails on
// its ending.
bool is_git_ref_name(std::string_view text) {
  bool allowed_chars = std::ranges::all_of(text, [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_';
  });
  return !text.empty() && text.size() <= 200 && allowed_chars && text.front() != '-' &&
         text.front() != '/' && text.front() != '.' && text.back() != '/' && text.back() != '.' &&
         !text.ends_with(".lock") && text.find("..") == std::string_view::npos &&
         text.find("//") == std::string_view::npos && text.find("/.") == std::string_view::npos;
}

}  // namespace brindle
