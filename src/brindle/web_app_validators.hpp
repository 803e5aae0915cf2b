#pragma once
// The field validators of the web application's writes: deploy builds, AI jobs, repositories,
// branches, pull requests and merges.

#include <string_view>

#include "brindle/field_rules.hpp"

namespace brindle {

// {ticket, commit?}: a ticket id or key; a commit of 7 to 40 hex digits.
Check check_deploy_build_body(const json& body);
// {kind, target_ids}: groom with 1 to 10 ticket ids, or duplicates with one project:<id> or
// program:<id>.
Check check_ai_job_body(const json& body);
// {name, description?, init_readme?}
Check check_repo_create_body(const json& body);
// {name, from}: two branch names.
Check check_branch_create_body(const json& body);
// {title, base, head, description?}
Check check_pull_create_body(const json& body);
// {strategy?}: merge or fast-forward.
Check check_merge_body(const json& body);

// A branch name git accepts: 1 to 200 bytes of letters, digits, '-', '.', '/' and '_'; not
// beginning with '-', '/' or '.'; not ending with '/', '.' or ".lock"; without "..", "//" or "/.".
bool is_git_ref_name(std::string_view text);

}  // namespace brindle
