/*
 * Pins the JSON form of an ApiError and the names of its kinds by comparing exact text, so a
 * changed spelling or member order fails here.
 */
#include "brindle/api_error.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

using json = nlohmann::json;

TEST(ApiError, JsonFormListsItsMembersInByteOrderWithDetailOnlyWhenThere) {
  ApiError refused = refused_error("nothing to write");
  EXPECT_EQ(api_error_json(refused).dump(),
            R"({"kind":"refused","message":"nothing to write","status":0})");

  // nlohmann::json keeps object members sorted by key, so "z", given first, is dumped after
  // "detail" inside the nested object, just as "detail" comes before "kind" outside.
  ApiError http{ApiErrorKind::Http, 403, "Brindlewick said 403 Forbidden",
                json::parse(R"({"z":1,"detail":"no"})")};
  EXPECT_EQ(
      api_error_json(http).dump(),
      R"({"detail":{"detail":"no","z":1},"kind":"http","message":"Brindlewick said 403 Forbidden","status":403})");
}

TEST(ApiError, KindNames) {
  struct {
    ApiErrorKind kind;
    const char* name;
  } cases[] = {{ApiErrorKind::Refused, "refused"}, {ApiErrorKind::App, "app"},
               {ApiErrorKind::Auth, "auth"},       {ApiErrorKind::Network, "network"},
               {ApiErrorKind::Http, "http"},       {ApiErrorKind::Reply, "reply"}};
  for (const auto& c : cases) EXPECT_EQ(api_error_kind_name(c.kind), c.name);
}

}  // namespace
}  // namespace brindle
