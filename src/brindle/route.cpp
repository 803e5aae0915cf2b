/*
 * Finds the table entry for a call and holds the call's body to it. match_call cuts the path at
 * its slashes and tries the routes of the same method in turn, walking each pattern beside the
 * path. check_body_rules then takes the chosen route and applies the shared rules before the
 * route's validator, which can therefore count on a JSON object with listed fields only. Either
 * function answers a mismatch with an error value that carries the message.
 */
#include "brindle/route.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <string>

#include "core/org_slug.hpp"

namespace brindle {
namespace {

// Room for every pattern of the table and any path it can match, so that matching a call, done
// for each route of its method, takes nothing from the heap.
using Segments = boost::container::small_vector<std::string_view, 12>;

// Empty segments are kept: "/a/b/" becomes "", "a", "b", "". A trailing slash therefore counts,
// and a pattern with one does not match a path without it. The segments are views into path, which
// must outlive them.
Segments split_segments(std::string_view path) {
  Segments segments;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos;
       start = slash + 1) {
    segments.push_back(path.substr(start, slash - start));
  }
  segments.push_back(path.substr(start));
  return segments;
}

// Zero is accepted only as "0"; other numbers run to 999999 and have no leading zero, so "07" is
// refused.
bool is_turn_number(std::string_view s) {
  return s == "0" || (!s.empty() && s.size() <= 6 && s.front() != '0' &&
                      std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }));
}

bool is_sha(std::string_view s) {
  return s.size() >= 7 && s.size() <= 40 && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

struct Placeholder {
  std::string_view name;
  bool (*matches)(std::string_view segment);
};

// A placeholder used in a pattern but missing from this table would be compared as literal text
// and match no real value. {repo} is absent because it takes two segments and is handled in
// pattern_matches.
constexpr Placeholder one_segment_placeholders[] = {
    {"{id}", is_id_digits}, {"{n}", is_turn_number}, {"{org}", is_valid_org_slug},
    {"{sha}", is_sha},      {"{job}", is_repo_name},
};

// Walks the pattern over the path; true when every pattern segment matched and no path
// segment is left over.
bool pattern_matches(std::span<const std::string_view> pattern,
                     std::span<const std::string_view> path) {
  std::size_t at = 0;
  for (std::string_view segment : pattern) {
    if (segment == "{repo}") {
      // The bound is tested before both reads. For "/git/api/repos/{repo}/pulls" and
      // "/git/api/repos/north/site/pulls", {repo} is met at index 4, takes 4 and 5, and leaves
      // "pulls" to be compared at 6.
      if (at + 2 > path.size() || !is_valid_org_slug(path[at]) || !is_repo_name(path[at + 1])) {
        return false;
      }
      at += 2;
      continue;
    }
    if (at >= path.size()) return false;
    auto placeholder = std::ranges::find(one_segment_placeholders, segment, &Placeholder::name);
    bool matched = placeholder != std::end(one_segment_placeholders)
                       ? placeholder->matches(path[at])
                       : segment == path[at];
    if (!matched) return false;
    ++at;
  }
  return at == path.size();
}

}  // namespace

std::expected<const Route*, ApiError> match_call(std::span<const Route> table, Method method,
                                                 std::string_view path) {
  auto path_segments = split_segments(path);
  for (const Route& route : table) {
    if (route.method == method && pattern_matches(split_segments(route.pattern), path_segments)) {
      // The result points into the table, so the table must outlive it.
      return &route;
    }
  }
  return std::unexpected(refused_error("this app does not make the call " +
                                       std::string(method_name(method)) + " " + std::string(path)));
}

std::expected<void, ApiError> check_body_rules(const Route& route, Method method,
                                               const json* body) {
  auto refused = [](std::string message) {
    return std::unexpected(refused_error(std::move(message)));
  };
  if (method == Method::Get) {
    if (body) return refused("a read carries no body");
    return {};
  }
  if (method == Method::Delete) {
    if (body) return refused("a delete carries no body");
    return {};
  }
  if (!body) return refused("a write needs a body");
  if (!body->is_object()) return refused("a write's body is a JSON object");
  // EmptyBody::Allowed excuses only an empty object. A missing body was already refused above for
  // any write.
  if (body->empty() && route.empty_body == EmptyBody::Refused) return refused("nothing to write");
  // Members come in byte order of their names, so the first stray one is reported.
  for (const auto& [name, value] : body->items()) {
    if (std::ranges::find(route.fields, std::string_view(name)) == route.fields.end()) {
      return refused(std::string(method_name(method)) + " " + std::string(route.pattern) +
                     " may not write the field " + name);
    }
  }
  // A route without a validator has no rules beyond its field list.
  if (route.validator) {
    if (auto checked = route.validator(*body); !checked) return refused(checked.error());
  }
  return {};
}

}  // namespace brindle
