#include "core/org_slug.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OrgSlug, AcceptsLowerCaseLettersDigitsAndInnerHyphens) {
  for (const std::string& slug : std::vector<std::string>{"a", "acme", "mxv", "acme-2", "0", std::string(63, 'a')})
    EXPECT_TRUE(brindle::is_valid_org_slug(slug)) << slug;
}

TEST(OrgSlug, RefusesEverythingElse) {
  for (const std::string& slug : std::vector<std::string>{"", "-acme", "acme-", "Acme", "bad_slug", "a b", "acm\u00E9", "a.b",
                           std::string(64, 'a')})
    EXPECT_FALSE(brindle::is_valid_org_slug(slug)) << slug;
}

}  // namespace
