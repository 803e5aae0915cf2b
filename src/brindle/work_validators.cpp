/*
 * Checks the bodies of writes about agent work and answers with the first rule that fails, or with
 * a default-made Check when all hold. Required fields are tested for presence before their value
 * is read, while the absent_or rules let optional ones be left out. Work records and work requests
 * share check_agent_settings, and a restart is checked as a request with one more field.
 */
#include "brindle/work_validators.hpp"

namespace brindle {
namespace {

// A prompt says where it came from; an answer is the agent's own and names no source.
Check check_turn_source(const json& body, std::string_view role) {
  // The caller has already limited role to "user" or "agent", so whatever is not "user" is treated
  // as an answer here. A prompt without a source is refused.
  const json* source = member(body, "source");
  if (role == "user") {
    if (source && is_one_of(*source, {"brief", "desk", "phone", "tkh"})) return {};
    return refuse("a prompt's source is one of brief, desk, phone, tkh");
  }
  // An empty string counts as naming no source.
  if (source && source->is_string() && !source->get_ref<const std::string&>().empty()) {
    return refuse("an answer has no source");
  }
  return {};
}

}  // namespace

Check check_work_next_body(const json& body) {
  const json* desk = member(body, "desk_id");
  // The id is required: a missing desk_id ends in the same refusal as a malformed one.
  if (desk && is_id(*desk)) return {};
  return refuse("a claim names the desk by its id");
}

Check check_claim_release_body(const json& body) {
  if (absent_or_text_within(member(body, "reason"), 300)) return {};
  return refuse("a release's reason is text of at most 300 characters");
}

Check check_work_record_body(const json& body) {
  // The refusal is passed on as it came; the second argument tells the shared check which subject
  // it is judging.
  if (auto agent = check_agent_settings(body, "work record"); !agent) return agent;
  if (!absent_or_id(member(body, "request"))) {
    return refuse("a work record's request is a work request's id");
  }
  if (!absent_or_id(member(body, "claim"))) {
    return refuse("a work record's claim is an autopilot claim's id");
  }
  if (!absent_or_id(member(body, "desk_id")))
    return refuse("a work record's desk_id is a desk's id");
  if (!absent_or_text_within(member(body, "run_note"), 300)) {
    return refuse("a work record's run_note is text of at most 300 characters");
  }
  return {};
}

Check check_work_transition_body(const json& body) {
  // One list serves both the test and the message, so a status added here appears in both.
  const Words statuses{"running", "waiting", "done", "failed", "cancelled"};
  const json* status = member(body, "status");
  if (!status || !is_one_of(*status, statuses)) {
    return refuse(one_of_message("work transition", "status", statuses));
  }
  if (!absent_or_text(member(body, "summary"))) return refuse("a work summary is text");
  return {};
}

Check check_work_message_body(const json& body) {
  const json* text = member(body, "text");
  // The text must be there and filled; the key below may be absent but is held to 64 characters.
  if (!text || !is_filled_text_within(*text, 4000)) {
    return refuse("a message is text, 1 to 4000 characters");
  }
  if (!absent_or_text_within(member(body, "key"), 64)) {
    return refuse("a message's key is text of at most 64 characters");
  }
  return {};
}

Check check_message_state_body(const json& body) {
  const json* state = member(body, "state");
  if (!state || !is_one_of(*state, {"delivered", "refused"})) {
    return refuse("a desk marks a message delivered or refused, nothing else");
  }
  if (!absent_or_text(member(body, "reason"))) return refuse("a message's reason is text");
  return {};
}

Check check_work_turn_body(const json& body) {
  const json* role = member(body, "role");
  // This has to come before the source check, which takes role as a string by reference: get_ref
  // throws on any other type.
  if (!role || !is_one_of(*role, {"user", "agent"}))
    return refuse("a turn's role is user or agent");
  if (!absent_or_text_within(member(body, "text"), 500000)) {
    return refuse("a turn's text is at most 500000 characters");
  }
  if (auto source = check_turn_source(body, role->get_ref<const std::string&>()); !source)
    return source;
  const json* tools = member(body, "tools");
  // The array test and the limit of 500 come first, so check_tool_titles only runs on an array of
  // bounded length.
  if (tools && !(tools->is_array() && tools->size() <= 500 && check_tool_titles(*tools))) {
    return refuse("a turn's tools are up to 500 titles of up to 200 characters");
  }
  if (!absent_or_text_within(member(body, "stop_reason"), 40)) {
    return refuse("a turn's stop_reason is text of at most 40 characters");
  }
  if (auto final = check_optional_bool(body, "final"); !final) return final;
  // Null is accepted here as well as a missing field, unlike the id fields of work records and
  // requests.
  if (!absent_null_or_id(member(body, "message"))) {
    return refuse("a turn's message is the id of a message to the run");
  }
  return {};
}

Check check_work_request_body(const json& body) {
  // The desk's text is required, while desk_id is optional and checked only when given.
  const json* desk = member(body, "desk");
  if (!desk || !is_filled_text_within(*desk, 120)) {
    return refuse("a work request's desk is text of at most 120 characters, and it is required");
  }
  if (!absent_or_id(member(body, "desk_id")))
    return refuse("a work request's desk_id is a desk's id");
  struct Limit {
    std::string_view key;
    std::size_t characters;
  };
  // Each entry pairs an optional field with its limit, and both go into the message: an agent of
  // 41 characters gives "a work request's agent is text of at most 40 characters".
  for (auto [key, limit] : {Limit{"agent", 40}, Limit{"folder", 1000}, Limit{"key", 64}}) {
    if (!absent_or_text_within(member(body, key), limit)) {
      return refuse("a work request's " + std::string(key) + " is text of at most " +
                    std::to_string(limit) + " characters");
    }
  }
  return check_agent_settings(body, "work request");
}

Check check_work_restart_body(const json& body) {
  // A restart must first pass as a full work request, so a request's refusal comes before one
  // about the summary.
  if (auto request = check_work_request_body(body); !request) return request;
  if (!absent_or_text_within(member(body, "summary"), 300)) {
    return refuse("a restart's reason is text of at most 300 characters");
  }
  return {};
}

Check check_request_state_body(const json& body) {
  const json* state = member(body, "state");
  if (!state || !is_one_of(*state, {"seen", "started", "failed", "cancelled"})) {
    return refuse("a request is seen, started, failed or cancelled, nothing else");
  }
  // The reason is optional for each state, "failed" and "cancelled" included.
  if (!absent_or_text_within(member(body, "reason"), 500)) {
    return refuse("a request's reason is text of at most 500 characters");
  }
  return {};
}

}  // namespace brindle
