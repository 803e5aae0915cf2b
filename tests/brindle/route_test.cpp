#include "brindle/route.hpp"

#include <gtest/gtest.h>

#include <array>

namespace brindle {
namespace {

using enum Method;

const std::array<Route, 6> placeholder_routes = {{
    {Get, "/t/{id}/"},
    {Get, "/n/{n}/"},
    {Get, "/o/{org}/"},
    {Get, "/s/{sha}/"},
    {Get, "/j/{job}/"},
    {Get, "/r/{repo}/x"},
}};

// The pattern that `path` matches in placeholder_routes, or "" when it is refused.
std::string matched_pattern(std::string_view path) {
  auto route = match_call(placeholder_routes, Get, path);
  return route ? std::string((*route)->pattern) : std::string();
}

TEST(MatchCall, PlaceholderEdges) {
  const std::string s63(63, 'a'), s64(64, 'a'), h40(40, 'f'), h41(41, 'f'), r100(100, 'r'),
      r101(101, 'r');
  struct {
    std::string path, pattern;
  } cases[] = {
      {"/t/1/", "/t/{id}/"},
      {"/t/999999999999/", "/t/{id}/"},
      {"/t/1000000000000/", ""},  // 13 digits
      {"/t/0/", ""},
      {"/t/007/", ""},
      {"/t//", ""},
      {"/t/1a/", ""},
      {"/t/-1/", ""},
      {"/t/+1/", ""},
      {"/t/\xD9\xA1/", ""},  // an Arabic-Indic digit
      {"/n/0/", "/n/{n}/"},
      {"/n/999999/", "/n/{n}/"},
      {"/n/1000000/", ""},
      {"/n/01/", ""},
      {"/n/00/", ""},
      {"/n//", ""},
      {"/o/a/", "/o/{org}/"},
      {"/o/a-b-9/", "/o/{org}/"},
      {"/o/" + s63 + "/", "/o/{org}/"},
      {"/o/" + s64 + "/", ""},
      {"/o/-ab/", ""},
      {"/o/ab-/", ""},
      {"/o/Ab/", ""},
      {"/o/a_b/", ""},
      {"/s/abcdef0/", "/s/{sha}/"},
      {"/s/ABCDEF0/", "/s/{sha}/"},
      {"/s/" + h40 + "/", "/s/{sha}/"},
      {"/s/abcdef/", ""},
      {"/s/" + h41 + "/", ""},
      {"/s/abcdefg/", ""},
      {"/j/a/", "/j/{job}/"},
      {"/j/_A.b-9/", "/j/{job}/"},
      {"/j/" + r100 + "/", "/j/{job}/"},
      {"/j/" + r101 + "/", ""},
      {"/j/.a/", ""},
      {"/j/-a/", ""},
      {"/j/a b/", ""},
      {"/r/acme/tool.js/x", "/r/{repo}/x"},
      {"/r/acme/x", ""},  // {repo} takes two segments, leaving none for "x"
      {"/r/acme/", ""},
      {"/r/Acme/tool/x", ""},
      {"/r/acme/.tool/x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(matched_pattern(c.path), c.pattern);
  }
}

TEST(MatchCall, PathMustSpellThePatternExactly) {
  for (std::string_view path : {"/t/1", "t/1/", "/t/1//", "//t/1/", "/t//1/", "/T/1/",
                                "/t/1/?page=2", "/t/1/#top", "/t/1/x/", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(matched_pattern(path), "");
  }
}

TEST(MatchCall, RefusalNamesTheMethodAndThePathAsGiven) {
  auto route = match_call(placeholder_routes, Delete, "/t/1/");
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error(), refused_error("this app does not make the call DELETE /t/1/"));
  route = match_call(placeholder_routes, Get, "/t/007/?x=1");
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error().message, "this app does not make the call GET /t/007/?x=1");
}

TEST(MatchCall, FirstMatchingRouteOfTheSameMethodWins) {
  const std::array<Route, 3> table = {{
      {Get, "/a/{id}/"},
      {Post, "/a/{id}/", {"first"}},
      {Post, "/a/{id}/", {"second"}},
  }};
  auto route = match_call(table, Post, "/a/5/");
  ASSERT_TRUE(route);
  EXPECT_EQ(*route, &table[1]);
}

Check refuse_bad(const json& body) {
  if (body.value("a", "") == "bad") return refuse("a is bad");
  return {};
}

TEST(CheckBodyRules, RulesInTheirOrder) {
  const Route write{Post, "/w/{id}/", {"a", "b"}, refuse_bad};
  const Route empty_allowed{Post, "/e/{id}/", {"a"}, nullptr, EmptyBody::Allowed};
  const Route read{Get, "/w/{id}/"};
  const Route remove{Delete, "/w/{id}/"};
  struct {
    const Route* route;
    Method method;
    std::optional<std::string> body;  // JSON text; none for no body
    std::string refusal;
  } cases[] = {
      {&read, Get, std::nullopt, ""},
      {&read, Get, "{}", "a read carries no body"},
      {&read, Get, "null", "a read carries no body"},
      {&remove, Delete, std::nullopt, ""},
      {&remove, Delete, R"({"a":1})", "a delete carries no body"},
      {&write, Post, std::nullopt, "a write needs a body"},
      {&write, Put, "[]", "a write's body is a JSON object"},
      {&write, Patch, "null", "a write's body is a JSON object"},
      {&write, Post, "{}", "nothing to write"},
      {&empty_allowed, Post, "{}", ""},
      {&empty_allowed, Post, R"({"b":1})", "POST /e/{id}/ may not write the field b"},
      {&write, Post, R"({"zeta":1,"alpha":2})", "POST /w/{id}/ may not write the field alpha"},
      {&write, Patch, R"({"a":"bad","c":1})", "PATCH /w/{id}/ may not write the field c"},
      {&write, Post, R"({"a":"bad","b":1})", "a is bad"},
      {&write, Post, R"({"a":"good","b":1})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.value_or("(no body)"));
    std::optional<json> body;
    if (c.body) body = json::parse(*c.body);
    auto checked = check_body_rules(*c.route, c.method, body ? &*body : nullptr);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), refused_error(c.refusal));
    }
  }
}

}  // namespace
}  // namespace brindle
