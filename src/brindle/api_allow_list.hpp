#pragma once
// The calls this app makes to the backlog service's API. Anything else is refused here and
// never leaves the computer.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "brindle/api_error.hpp"
#include "brindle/route.hpp"
#include "core/method.hpp"

namespace brindle {

using QueryPair = std::pair<std::string, std::string>;

// The 66 routes, in the order they are matched.
std::span<const Route> api_routes();

// The 26 query parameter names that may be sent; values pass as they are.
std::span<const std::string_view> api_query_names();

// In order: the route (match_call over api_routes), each query name, then the body rules and
// the route's validator. The first refusal is the result. `body` is nullptr when there is none.
std::expected<void, ApiError> check_api_call(Method method, std::string_view path,
                                             std::span<const QueryPair> query, const json* body);

}  // namespace brindle
