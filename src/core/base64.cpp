#include "core/base64.hpp"

#include <openssl/evp.h>

namespace brindle {
namespace {

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                  static_cast<int>(bytes.size()));
  return text;
}

std::optional<std::string> base64_decode_exact(std::string_view text, std::size_t size) {
  if (text.size() != 4 * ((size + 2) / 3)) return std::nullopt;
  // EVP_DecodeBlock writes whole groups of three, padding included.
  std::string decoded(text.size() / 4 * 3, '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()), bytes_of(text),
                      static_cast<int>(text.size())) != static_cast<int>(decoded.size())) {
    return std::nullopt;
  }
  decoded.resize(size);
  // Re-encoding rejects a wrong padding, stray bits and whatever the decoder skipped.
  if (base64_encode({bytes_of(decoded), decoded.size()}) != text) return std::nullopt;
  return decoded;
}

}  // namespace brindle
