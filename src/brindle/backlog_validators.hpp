#pragma once
// Field validators of the writes to tickets, programs, projects, labels, boards, repository
// links, organisation settings and personal keys. Each takes the body object and stops at its
// first failing rule.

#include "brindle/field_rules.hpp"

namespace brindle {

Check check_board_pref_body(const json& body);
Check check_label_body(const json& body);
Check check_ticket_edit_body(const json& body);
Check check_ticket_create_body(const json& body);
Check check_program_create_body(const json& body);
Check check_program_edit_body(const json& body);
Check check_project_create_body(const json& body);
Check check_project_edit_body(const json& body);
Check check_tenant_settings_body(const json& body);
Check check_repo_link_body(const json& body);
Check check_saved_board_create_body(const json& body);
Check check_saved_board_edit_body(const json& body);
Check check_api_key_body(const json& body);

}  // namespace brindle
