/*
 * Validates the bodies that create, accept and drop proposals. For a new proposal the kind is
 * settled first, then the ticket, the payload's type and the rationale, and last the payload and
 * source rules that depend on the kind. The first broken rule gives the refusal, and later steps
 * rely on types that earlier ones proved, so the order matters.
 */
#include "brindle/proposal_validators.hpp"

#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

Check check_comment_payload(const json& payload) {
  const json* body = member(payload, "body");
  // One member in total, with body present, means body is the only member. Any extra field is
  // refused even when the text is good.
  if (payload.size() == 1 && body && body->is_string() &&
      !is_blank(body->get_ref<const std::string&>())) {
    return {};
  }
  return refuse("a suggested comment carries only its text (body)");
}

Check check_link_payload(const json& payload) {
  if (auto key = first_other_key(payload, {"target", "code_ref"})) {
    return refuse("a link to a ticket carries only target and code_ref, not " + *key);
  }
  if (!is_ticket_ref(member(payload, "target"))) {
    return refuse("a link names its target ticket by id or key");
  }
  if (!absent_or_id(member(payload, "code_ref"))) {
    return refuse("a link's code_ref is the id of a code reference");
  }
  return {};
}

Check check_payload(std::string_view kind, const json& payload) {
  if (kind == "comment") return check_comment_payload(payload);
  if (kind == "relates_to") return check_link_payload(payload);
  return {};
}

Check check_source(std::string_view kind, const json* source) {
  if (!source) return {};
  if (kind == "create_ticket") {
    // A source may be left out, but one that is sent must be an object whose kind is
    // "conversation". Its other members are not looked at.
    const json* from = member(*source, "kind");
    if (from && from->is_string() && from->get_ref<const std::string&>() == "conversation")
      return {};
    return refuse("a proposal from this app comes from a conversation");
  }
  // For the other kinds a source of any value is refused, even null, because member returns a
  // pointer for a null field.
  return refuse("a person's link carries no source; the server records who made it");
}

}  // namespace

Check check_proposal_body(const json& body) {
  const json* kind = member(body, "kind");
  if (!kind || !is_one_of(*kind, {"create_ticket", "relates_to", "comment"})) {
    return refuse("this app proposes only create_ticket, relates_to, comment");
  }
  const json* task = member(body, "task");
  if (!task || !is_id(*task)) return refuse("a proposal is anchored on a ticket id");
  const json* payload = member(body, "payload");
  if (!payload || !payload->is_object()) return refuse("a proposal's payload is an object");
  if (!absent_or_text(member(body, "rationale"))) return refuse("a proposal's rationale is text");
  // is_one_of above has proved this is a string, so get_ref cannot throw. The reference looks into
  // body.
  const auto& kind_text = kind->get_ref<const std::string&>();
  if (auto checked = check_payload(kind_text, *payload); !checked) return checked;
  return check_source(kind_text, member(body, "source"));
}

Check check_proposal_accept_body(const json& body) {
  const json* edits = member(body, "edits");
  // Leaving edits out passes, while an explicit null is refused.
  if (!edits || edits->is_object()) return {};
  return refuse("a proposal's edits are an object of fields");
}

Check check_proposal_drop_body(const json& body) {
  if (absent_or_text(member(body, "reason"))) return {};
  return refuse("a drop's reason is text");
}

}  // namespace brindle
