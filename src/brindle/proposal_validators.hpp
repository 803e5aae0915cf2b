#pragma once
// Field validators of proposals: suggested tickets, links and comments, and their acceptance
// or dropping.

#include "brindle/field_rules.hpp"

namespace brindle {

Check check_proposal_body(const json& body);
Check check_proposal_accept_body(const json& body);
Check check_proposal_drop_body(const json& body);

}  // namespace brindle
