#pragma once
// The page's files, embedded brotli-compressed when the program is built.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

struct AssetEntry {
  std::string_view key;  // the path from the page's root, with its leading "/"
  std::span<const unsigned char> compressed;
};

// The policy hashes of one HTML document's own inline scripts and styles.
struct DocumentHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;              // sorted by key
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" of the script bundle
  std::span<const DocumentHashes> document_hashes;
};

class AssetStore {
 public:
  explicit AssetStore(AssetTable table) : table_(table) {}

  // The decoded bytes of the asset, or nothing for a key the table does not hold.
  std::optional<std::string> get(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return table_.entries; }
  // The global script hashes first, then the document's own.
  std::vector<std::string_view> csp_hashes(std::string_view document_key) const;

 private:
  AssetTable table_;
};

// The content type a served asset is answered with, by its extension.
std::string_view content_type_for(std::string_view key);

// The policy header of a served HTML document: the page policy with a script-src of 'self'
// and the document's hashes.
std::string document_policy(std::string_view page_policy, std::span<const std::string_view> hashes);

// Defined by the generated table of the build.
AssetTable embedded_asset_table();
std::span<const unsigned char> embedded_window_icon_png();

}  // namespace brindle
