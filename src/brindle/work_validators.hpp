#pragma once
// Field validators of the writes that record agent work: claims, work records and their
// transitions, messages to a run, turns, and work requests to a desk.

#include "brindle/field_rules.hpp"

namespace brindle {

Check check_work_next_body(const json& body);
Check check_claim_release_body(const json& body);
Check check_work_record_body(const json& body);
Check check_work_transition_body(const json& body);
Check check_work_message_body(const json& body);
Check check_message_state_body(const json& body);
Check check_work_turn_body(const json& body);
Check check_work_request_body(const json& body);
Check check_work_restart_body(const json& body);
Check check_request_state_body(const json& body);

}  // namespace brindle
