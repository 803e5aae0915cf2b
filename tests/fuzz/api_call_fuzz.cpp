// libFuzzer target for the call allow-list: the path matcher, the query and body rules and
// every write validator. Input: one byte for the method, one for a route whose body rules
// meet the body directly, then the path, a newline, and the body as JSON text (none when
// empty or unreadable).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brindle/api_allow_list.hpp"
#include "brindle/desk_validators.hpp"

namespace {

using brindle::ApiError;
using brindle::ApiErrorKind;
using brindle::json;

void require(bool holds) {
  if (!holds) std::abort();
}

void require_refusal(const ApiError& error) {
  require(error.kind == ApiErrorKind::Refused && error.status == 0 && !error.detail &&
          !error.message.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto method = static_cast<brindle::Method>(data[0] % 5);
  const auto routes = brindle::api_routes();
  const brindle::Route& route = routes[data[1] % routes.size()];
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  auto newline = rest.find('\n');
  std::string_view path = rest.substr(0, newline);
  std::string_view body_text = newline == std::string_view::npos ? "" : rest.substr(newline + 1);
  json body = json::parse(body_text, nullptr, /*allow_exceptions=*/false);
  const json* body_given = body.is_discarded() ? nullptr : &body;

  auto matched = brindle::match_call(routes, method, path);
  if (matched) {
    // No pattern of the table lets through a query, a doubled slash or a missing slash.
    require((*matched)->method == method);
    require(path.starts_with('/') && path.ends_with('/'));
    require(path.find("//") == std::string_view::npos && path.find('?') == std::string_view::npos);
  } else {
    require_refusal(matched.error());
  }

  const brindle::QueryPair query[] = {{std::string(path.substr(0, 12)), "v"}};
  auto checked = brindle::check_api_call(method, path, query, body_given);
  if (!checked) require_refusal(checked.error());
  require(checked.has_value() <= matched.has_value());

  auto ruled = brindle::check_body_rules(route, route.method, body_given);
  if (!ruled) require_refusal(ruled.error());
  if (body_given) (void)brindle::check_desk_folders(body);
  return 0;
}
