/*
 * Checks the embedded files against each other: the document names an entry script and a
 * stylesheet, scripts name further chunks and stylesheets, and the store must hold just those and
 * the brand files. The helpers find the names with regular expressions in the decoded text and
 * turn them into store keys, so the tests need not spell out full bundle names. script_keys
 * follows the imports from the entry script, and the tests on script contents run over its result.
 */
#include "core/asset_store.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <regex>
#include <set>
#include <vector>

namespace {

brindle::AssetStore store() { return brindle::AssetStore(brindle::embedded_asset_table()); }

// Builds a Content-Security-Policy hash source: the SHA-256 digest in base64, inside the single
// quotes that the policy syntax requires.
std::string policy_hash(const std::string& bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // The 32-byte digest becomes 44 base64 characters, and EVP_EncodeBlock adds a terminating zero,
  // which is where the string built below ends.
  std::array<char, 64> encoded{};
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest.data(), digest.size());
  return "'sha256-" + std::string(encoded.data()) + "'";
}

// Returns the first capture group of the pattern. A miss is recorded as a failure but does not end
// the function, which then returns an empty string.
std::string named_file(const std::string& document, const std::string& pattern) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(document, match, std::regex(pattern))) << pattern;
  return match[1];
}

std::string bundle_key(const std::string& document) {
  return named_file(document, R"(src="(/assets/index-[^"]+\.js)\")");
}

std::string stylesheet_key(const std::string& document) {
  return named_file(document, R"(href="(/assets/index-[^"]+\.css)\")");
}

// The chunks a script imports, which sit beside it in /assets/.
std::vector<std::string> chunks_named_by(const std::string& script) {
  // Matches a name in double, single or back quotes. The group leaves out the "./", so
  // "./view-a1.js" becomes the key /assets/view-a1.js.
  static const std::regex chunk(R"([`"']\./([\w-]+\.js)[`"'])");
  std::vector<std::string> keys;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), chunk);
       it != std::sregex_iterator(); ++it) {
    keys.push_back("/assets/" + (*it)[1].str());
  }
  return keys;
}

// The entry script and every chunk it imports, directly or through another.
std::set<std::string> script_keys() {
  std::set<std::string> keys{bundle_key(*store().get("/index.html"))};
  std::vector<std::string> unread(keys.begin(), keys.end());
  while (!unread.empty()) {
    std::string key = unread.back();
    unread.pop_back();
    auto script = store().get(key);
    if (!script) {
      ADD_FAILURE() << key << " is named but not served";
      // The walk goes on after a missing script, so one run can report several.
      continue;
    }
    for (auto& chunk : chunks_named_by(*script)) {
      // insert reports true only for a key not seen before, so each script is read once and chunks
      // that import each other cannot keep the loop going.
      if (keys.insert(chunk).second) unread.push_back(chunk);
    }
  }
  return keys;
}

// The stylesheets that scripts load with a view, as they name them.
std::set<std::string> view_stylesheet_keys() {
  // Scripts name these without a leading slash, as in "assets/view-a1.css", while store keys have
  // one, so it is put back below.
  static const std::regex sheet(R"([`"']assets/([\w-]+\.css)[`"'])");
  std::set<std::string> keys;
  for (const auto& key : script_keys()) {
    std::string script = *store().get(key);
    for (auto it = std::sregex_iterator(script.begin(), script.end(), sheet);
         it != std::sregex_iterator(); ++it) {
      keys.insert("/assets/" + (*it)[1].str());
    }
  }
  return keys;
}

TEST(AssetStore, HoldsTheDocumentItsScriptsAndStylesheetsAndTheBrandFiles) {
  auto document = store().get("/index.html");
  ASSERT_TRUE(document);
  // The expected set comes from following references, not from a fixed list, so a stored file that
  // nothing names fails the comparison just as an absent one does.
  std::set<std::string> expected = script_keys();
  expected.insert({"/index.html", stylesheet_key(*document)});
  expected.merge(view_stylesheet_keys());
  std::set<std::string> page;
  std::size_t brand = 0;
  for (const auto& entry : store().entries()) {
    // Brand files are only counted, because the helpers do not look for references to them.
    if (entry.key.starts_with("/brand/"))
      ++brand;
    else
      page.emplace(entry.key);
  }
  EXPECT_EQ(page, expected);
  EXPECT_EQ(brand, 11u);
  for (const char* key : {"/brand/favicon.ico", "/brand/mark.svg"})
    EXPECT_TRUE(store().get(key)) << key;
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
  // The exact size catches a stream that decodes to something non-empty but incomplete. It has to
  // change whenever the icon does.
  EXPECT_EQ(store().get("/brand/favicon.ico")->size(), 15086u);
}

TEST(AssetStore, DocumentBodyHoldsOnlyTheEmptyRoot) {
  std::string document = *store().get("/index.html");
  // The match includes the whitespace, so reindenting the body fails it as surely as adding an
  // element.
  EXPECT_NE(document.find("<body>\n    <div id=\"root\"></div>\n  </body>"), std::string::npos)
      << document;
  EXPECT_EQ(document.find("<style"), std::string::npos);
  // This rules out a bare script tag; one with attributes, such as src, does not match.
  EXPECT_EQ(std::regex_search(document, std::regex("<script>")), false);
}

TEST(AssetStore, PolicyHashIsTheBundleDigest) {
  std::string bundle = *store().get(bundle_key(*store().get("/index.html")));
  auto hashes = store().csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  // The expected hash is worked out from the served bytes, so a bundle that changes without its
  // policy hash fails here.
  EXPECT_EQ(hashes[0], policy_hash(bundle));
}

// The search covers the chunks as well as the entry script, so gallery text that bundling moves
// into a chunk is still found.
TEST(AssetStore, ProductScriptsLeaveTheComponentGalleryOut) {
  for (const auto& key : script_keys()) {
    std::string script = *store().get(key);
    EXPECT_EQ(script.find("Stages and priorities"), std::string::npos) << key;
    EXPECT_EQ(script.find("#gallery"), std::string::npos) << key;
  }
}

// One character past Latin-1 would make the web view keep a whole script at two bytes a
// character.
TEST(AssetStore, ProductScriptsAreAscii) {
  for (const auto& key : script_keys()) {
    std::string script = *store().get(key);
    // The cast is needed because plain char may be signed; a byte from 0x80 up would then be
    // negative and never pass the comparison.
    auto wide =
        std::ranges::find_if(script, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    EXPECT_EQ(wide, script.end()) << key << " at " << (wide - script.begin());
  }
}

// Views that few sessions open load when first shown: the entry script leaves them to chunks.
// The texts as the scripts write them, in ASCII.
TEST(AssetStore, EntryScriptLeavesViewsOpenedLaterToChunks) {
  std::string entry_key = bundle_key(*store().get("/index.html"));
  std::string entry = *store().get(entry_key);
  // The doubled backslash makes the search look for the six characters of the escape as it stands
  // in the script, not for the ellipsis itself.
  for (std::string text : {"Opening the ticket\\u2026", "Reading the diff\\u2026"}) {
    EXPECT_EQ(entry.find(text), std::string::npos) << text;
    auto keys = script_keys();
    // The text must also turn up in some other script. Without this, rewording it in the views
    // would let the check above pass while proving nothing.
    EXPECT_TRUE(std::ranges::any_of(keys, [&](const std::string& key) {
      return key != entry_key && store().get(key)->find(text) != std::string::npos;
    })) << text;
  }
}

// The type is judged from the key alone, without a store, so made-up names serve here. An ending
// that is not known gives application/octet-stream.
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
