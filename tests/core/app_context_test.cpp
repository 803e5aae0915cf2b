/*
 * Pins the constants the application starts with: the page's content policy, the window's
 * settings, the package's version and the rule for reading a version. The values are written out
 * again here, so a change to one of them has to be made in both places.
 */
#include "core/app_context.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AppContext, PolicyTextIsTheOneThePageIsServedUnder) {
  // 113 is the length of the policy up to the end of its connect-src part. The script-src part is
  // not in the constant: document_policy appends it, with 'self' first and the given hashes after
  // it.
  EXPECT_EQ(brindle::kPagePolicy.size(), 113u);
  EXPECT_EQ(brindle::document_policy(brindle::kPagePolicy,
                                     std::vector<std::string_view>{"'sha256-abc='"}),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src ipc: "
            "http://ipc.localhost; script-src 'self' 'sha256-abc='");
}

TEST(AppContext, HoldsTheApplicationAndItsWindow) {
  // An empty asset store is enough to build a context, so the test needs no page files.
  auto context = brindle::generate_app_context(brindle::AssetStore({}), {});
  ASSERT_TRUE(context);
  const auto& window = context->config.window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.address, "index.html");
  EXPECT_EQ((std::pair{window.width, window.height}), (std::pair{1280, 820}));
  EXPECT_EQ((std::pair{window.min_width, window.min_height}), (std::pair{900, 560}));
  EXPECT_TRUE(window.centred);
  EXPECT_FALSE(window.decorations);
  EXPECT_EQ(context->config.identifier, "cloud.fenwharf.brindle");
  EXPECT_EQ(context->package.version.major, 0);
  EXPECT_EQ(context->package.version.minor, 4);
  EXPECT_EQ(context->package.version.patch, 1);
  EXPECT_EQ(context->package.description,
            "Brindlewick Desktop: work the Brindlewick backlog, live");
}

TEST(AppContext, SemanticVersionsParseOnlyWhole) {
  EXPECT_TRUE(brindle::parse_semantic_version("10.20.30"));
  // Three numeric parts are required and nothing may follow them. An empty middle part, a letter
  // and a pre-release suffix all fail, although the semantic versioning standard itself allows the
  // suffix.
  for (const char* bad : {"", "0.4", "0.4.1.2", "0.4.x", "0..1", "0.4.1-beta"}) {
    EXPECT_FALSE(brindle::parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
