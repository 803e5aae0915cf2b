/*
 * Finds an asset by binary search in a sorted table and decompresses it afresh on every request;
 * the other functions prepare the headers it is served with. The hashes gathered for a document
 * are views into the table's storage, and document_policy copies them into one string, so that
 * storage must outlive the views but not the finished policy.
 */
#include "core/asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace brindle {
namespace {

std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<uint8_t, std::size_t{64} * 1024> buffer;
  const uint8_t* next_in = compressed.data();
  size_t available_in = compressed.size();
  BrotliDecoderResult result;
  do {
    uint8_t* next_out = buffer.data();
    size_t available_out = buffer.size();
    // The decoder advances next_in and available_in itself, so each pass resumes where the last
    // stopped, with the buffer free again: 150 KiB of output takes passes of 64, 64 and 22 KiB.
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // All the input was offered at once, so a decoder still asking for more has a truncated stream,
  // which fails like a corrupt one.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> AssetStore::get(std::string_view key) const {
  // The first key not less than the one sought may be a different key, hence the equality check.
  auto found = std::ranges::lower_bound(table_.entries, key, {}, &AssetEntry::key);
  if (found == table_.entries.end() || found->key != key) return std::nullopt;
  return brotli_decode(found->compressed);
}

std::vector<std::string_view> AssetStore::csp_hashes(std::string_view document_key) const {
  std::vector<std::string_view> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  for (const auto& document : table_.document_hashes) {
    if (document.key == document_key)
      hashes.insert(hashes.end(), document.hashes.begin(), document.hashes.end());
  }
  return hashes;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},      {".ico", "image/x-icon"},
      {".json", "application/json"},
  };
  for (auto [extension, type] : types) {
    // Case counts: "/a.PNG" matches no row and gets the fallback type.
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::string document_policy(std::string_view page_policy,
                            std::span<const std::string_view> hashes) {
  std::string policy(page_policy);
  policy += "; script-src 'self'";
  for (auto hash : hashes) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

}  // namespace brindle
