/*
 * Runs is_valid_org_slug over texts at the edges of its rule, then checks that require_org hands
 * back a good slug and gives one and the same message for an empty and a malformed one.
 */
#include "core/org_slug.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

TEST(OrgSlug, Cases) {
  struct {
    // A std::string keeps all three bytes of "a\0b"; a char pointer would end at the NUL and pass
    // as "a".
    std::string text;
    bool valid;
  } cases[] = {
      {"a", true},
      {"a-b-9", true},
      {"0", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"", false},
      {"-ab", false},
      {"ab-", false},
      {"-", false},
      {"Ab", false},
      {"a_b", false},
      {"a.b", false},
      {"a b", false},
      {" ab", false},
      {"caf\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_org_slug(c.text), c.valid);
  }
}

TEST(OrgSlug, RequireOrg) {
  EXPECT_EQ(require_org("acme"), "acme");
  for (std::string_view org : {"", "Acme", " acme"}) {
    auto required = require_org(org);
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error(), "choose your organisation first");
  }
}

}  // namespace
}  // namespace brindle
