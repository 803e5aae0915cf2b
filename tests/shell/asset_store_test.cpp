#include "core/asset_store.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <regex>

namespace {

brindle::AssetStore store() { return brindle::AssetStore(brindle::embedded_asset_table()); }

std::string policy_hash(const std::string& bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  std::array<char, 64> encoded{};
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest.data(), digest.size());
  return "'sha256-" + std::string(encoded.data()) + "'";
}

std::string bundle_key(const std::string& document) {
  std::smatch match;
  EXPECT_TRUE(
      std::regex_search(document, match, std::regex(R"(src="(/assets/index-[^"]+\.js)\")")));
  return match[1];
}

TEST(AssetStore, HoldsTheDocumentItsTwoBundlesAndTheBrandFiles) {
  std::vector<std::string_view> keys;
  for (const auto& entry : store().entries()) keys.push_back(entry.key);
  EXPECT_EQ(keys.size(), 14u);
  auto document = store().get("/index.html");
  ASSERT_TRUE(document);
  for (const std::string& key :
       {bundle_key(*document), std::string("/brand/favicon.ico"), std::string("/brand/mark.svg")}) {
    EXPECT_TRUE(store().get(key)) << key;
  }
}

TEST(AssetStore, KeysCarryTheLeadingSlash) {
  EXPECT_FALSE(store().get("index.html"));
  EXPECT_FALSE(store().get("/missing.js"));
}

TEST(AssetStore, DecodesEveryStoredStream) {
  for (const auto& entry : store().entries()) {
    auto bytes = store().get(entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    EXPECT_FALSE(bytes->empty()) << entry.key;
  }
  EXPECT_EQ(store().get("/brand/favicon.ico")->size(), 15086u);
}

TEST(AssetStore, DocumentBodyHoldsOnlyTheEmptyRoot) {
  std::string document = *store().get("/index.html");
  EXPECT_NE(document.find("<body>\n    <div id=\"root\"></div>\n  </body>"), std::string::npos)
      << document;
  EXPECT_EQ(document.find("<style"), std::string::npos);
  EXPECT_EQ(std::regex_search(document, std::regex("<script>")), false);
}

TEST(AssetStore, PolicyHashIsTheBundleDigest) {
  std::string bundle = *store().get(bundle_key(*store().get("/index.html")));
  auto hashes = store().csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0], policy_hash(bundle));
}

TEST(AssetStore, ProductBundleLeavesTheComponentGalleryOut) {
  std::string bundle = *store().get(bundle_key(*store().get("/index.html")));
  EXPECT_EQ(bundle.find("Stages and priorities"), std::string::npos);
  EXPECT_EQ(bundle.find("#gallery"), std::string::npos);
}

TEST(AssetStore, ContentTypesByKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-x.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"},
      {"/brand/mark.svg", "image/svg+xml"},
      {"/brand/icon-192.png", "image/png"},
      {"/brand/favicon.ico", "image/x-icon"},
      {"/other.bin", "application/octet-stream"},
  };
  for (auto [key, type] : cases) EXPECT_EQ(brindle::content_type_for(key), type) << key;
}

}  // namespace
