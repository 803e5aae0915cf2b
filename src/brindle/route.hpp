#pragma once
// One entry of a table of calls this app makes, the matcher that finds a call's entry, and the
// rules every body must meet before its route's own validator sees it.

#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "brindle/api_error.hpp"
#include "brindle/field_rules.hpp"
#include "core/method.hpp"

namespace brindle {

// Looks at a write's body object; nothing, or the refusal message.
using FieldValidator = Check (*)(const json& body);

enum class EmptyBody { Refused, Allowed };

// A pattern is a path whose segments may be placeholders: {id}, {n}, {org}, {sha}, {job}
// (one segment each) and {repo} (two segments: an organisation and a repository name).
struct Route {
  Method method;
  std::string_view pattern;
  std::vector<std::string_view> fields = {};  // the members a body may carry
  FieldValidator validator = nullptr;
  EmptyBody empty_body = EmptyBody::Refused;
};

// The first route of the table, in table order, whose method is `method` and whose pattern
// matches `path` segment by segment; else the refusal
// "this app does not make the call {METHOD} {path}".
std::expected<const Route*, ApiError> match_call(std::span<const Route> table, Method method,
                                                 std::string_view path);

// The body against its route: reads and deletes carry none; a write carries a non-empty JSON
// object (empty only where the route allows it) whose members the route lists, and then meets
// the route's validator. `body` is nullptr when the call has none.
std::expected<void, ApiError> check_body_rules(const Route& route, Method method, const json* body);

}  // namespace brindle
