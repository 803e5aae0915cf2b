/*
 * Checks the store of opened requests without a server: copies are kept by id and content hash,
 * found only by both, and forgotten together for one id.
 */
#include "yeslane/verified_requests.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

using nlohmann::json;

const std::string kOpenFirst = "open the request before answering it";
const std::string kNotTheCopy =
    "the request on screen is not the copy this device checked; open it again (nothing was "
    "signed)";

TEST(VerifiedRequests, KeepsEachCopyUnderItsHashAndForgetsEveryCopyOfOneId) {
  VerifiedRequests verified;
  verified.keep("a", "h1", json{{"copy", 1}});
  verified.keep("a", "h2", json{{"copy", 2}});
  verified.keep("a", "h1", json{{"copy", 3}});  // the same copy fetched again
  // "ab" begins with "a" and shares the hash h1, so forgetting "a" must compare whole ids for this
  // copy to survive.
  verified.keep("ab", "h1", json{{"copy", 4}});
  EXPECT_EQ(verified.find("a", "h1"), json({{"copy", 3}}));
  EXPECT_EQ(verified.find("a", "h2"), json({{"copy", 2}}));
  EXPECT_EQ(verified.find("a", "h3"), std::unexpected(kNotTheCopy));
  EXPECT_EQ(verified.find("b", "h1"), std::unexpected(kOpenFirst));

  verified.forget("a");
  EXPECT_EQ(verified.find("a", "h1"), std::unexpected(kOpenFirst));
  EXPECT_EQ(verified.find("a", "h2"), std::unexpected(kOpenFirst));
  EXPECT_EQ(verified.find("ab", "h1"), json({{"copy", 4}}));
}

}  // namespace
}  // namespace brindle
