/*
 * Seals and opens byte strings with AES-256-GCM, and looks after the single key that does it.
 * Opening a file tries the key kept in memory first and asks the secret store only when there is
 * none or it does not fit, while a call that may create a key goes straight to the store.
 * Encryption and decryption share one layout, nonce then ciphertext then tag, so a change to
 * either must be made in both. EVP failures come back as one plain result that does not say which
 * step failed.
 */
#include "auth/vault.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include "core/base64.hpp"
#include "core/text_cleanup.hpp"

namespace brindle {

const SecretEntry vault_key_entry{"cloud.fenwharf.brindle", "vault-key"};

namespace {

// 12 bytes is the nonce length EVP assumes for GCM, which is why neither direction sets one.
// Another size would need EVP_CTRL_GCM_SET_IVLEN on both sides.
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
// GCM encrypts at most 2^32 - 2 blocks of 16 bytes under one nonce.
constexpr std::uint64_t max_plaintext = (std::uint64_t{1} << 36) - 32;
// EVP takes int lengths; larger texts go through in pieces.
constexpr std::size_t max_piece = INT_MAX / 2;

const std::string damaged_key = "keychain: the Brindlewick key is damaged";
const std::string encrypt_failed = "could not encrypt the credential";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free}; }

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Standard base64 with its padding, in the one form that encodes 32 bytes; else none.
std::optional<VaultKey> decode_key(std::string_view text) {
  auto decoded = base64_decode_exact(text, std::tuple_size_v<VaultKey>);
  if (!decoded) return std::nullopt;
  VaultKey key;
  std::copy_n(bytes(*decoded), key.size(), key.begin());
  return key;
}

// Runs `update` over the input in pieces EVP can take, appending to `out`.
template <typename Update>
bool in_pieces(std::string_view input, std::string& out, Update update) {
  // Empty input never reaches EVP and counts as success, so sealing an empty text gives just nonce
  // and tag, 28 bytes.
  while (!input.empty()) {
    auto piece = input.substr(0, max_piece);
    // An offset, not a pointer, because the resize may move the buffer. When sealing 100 bytes,
    // `at` is 12, just behind the nonce, and the ciphertext fills bytes 12 to 111.
    std::size_t at = out.size();
    out.resize(at + piece.size());
    int written = 0;
    if (update(bytes(out) + at, &written, bytes(piece), static_cast<int>(piece.size())) != 1) {
      return false;
    }
    out.resize(at + static_cast<std::size_t>(written));
    input.remove_prefix(piece.size());
  }
  return true;
}

}  // namespace

std::expected<std::optional<VaultKey>, std::string> vault_key(SecretStore& store, bool create) {
  auto secret = store.read_secret(vault_key_entry);
  if (!secret) return std::unexpected("keychain: " + secret.error());
  // The outer result tells whether the store could be read, the inner one whether it has an entry.
  if (*secret) {
    auto key = decode_key(trim(**secret));
    // This holds even with `create`: a new key here would leave every file sealed under the old
    // one unreadable.
    if (!key) return std::unexpected(damaged_key);
    return key;
  }
  if (!create) return std::nullopt;
  VaultKey key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected("keychain: no random bytes for a new key");
  }
  // The key is returned only once it is stored; otherwise a file could be sealed under a key that
  // is lost when the process ends.
  if (auto written = store.write_secret(vault_key_entry, base64_encode(key)); !written) {
    return std::unexpected("keychain: " + written.error());
  }
  return key;
}

std::expected<std::optional<VaultKey>, std::string> Vault::key(bool create) {
  // Sealing asks the store each time: a file sealed under a key the store no longer holds could
  // be read by no other process. Saves are rare; reads are what every call makes.
  if (!create) {
    if (auto key = kept()) return key;
  }
  auto key = vault_key(store_, create);
  // A key just created is kept too. Errors and a missing entry are not, so the next call asks the
  // store again.
  if (key && *key) keep(**key);
  return key;
}

std::expected<std::optional<std::string>, std::string> Vault::open(std::string_view sealed) {
  if (auto key = kept()) {
    if (auto plaintext = vault_decrypt(*key, sealed)) return plaintext;
    drop(*key);  // the store has the last word: the key may have been replaced from outside
  }
  // `this->` is needed because the new local `key` already hides the method. If the store returns
  // the same key as before, the second decryption fails as well and the result is none.
  auto key = this->key(false);
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::nullopt;
  return vault_decrypt(**key, sealed);
}

std::optional<VaultKey> Vault::kept() {
  std::lock_guard lock(mutex_);
  return kept_;
}

void Vault::keep(const VaultKey& key) {
  std::lock_guard lock(mutex_);
  kept_ = key;
}

void Vault::drop(const VaultKey& key) {
  std::lock_guard lock(mutex_);
  // The comparison spares a newer key that another thread kept after this caller took its copy.
  if (kept_ == key) kept_.reset();
}

std::expected<std::string, std::string> vault_encrypt(const VaultKey& key,
                                                      std::string_view plaintext) {
  if (plaintext.size() > max_plaintext) return std::unexpected(encrypt_failed);
  // The nonce is drawn straight into the front of the output, anew for each call: GCM loses its
  // protection when a nonce repeats under one key.
  std::string out(nonce_size, '\0');
  auto context = new_context();
  if (!context || RAND_bytes(bytes(out), static_cast<int>(nonce_size)) != 1 ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes(out)) != 1) {
    return std::unexpected(encrypt_failed);
  }
  auto update = [&](unsigned char* o, int* n, const unsigned char* i, int len) {
    return EVP_EncryptUpdate(context.get(), o, n, i, len);
  };
  unsigned char tail[16];  // GCM writes nothing here, but EVP wants room
  int tail_length = 0;
  if (!in_pieces(plaintext, out, update) ||
      EVP_EncryptFinal_ex(context.get(), tail, &tail_length) != 1) {
    return std::unexpected(encrypt_failed);
  }
  // The tag exists only after the final step. For 100 bytes of plaintext, `at` is 112 and the
  // result is 128 bytes long.
  std::size_t at = out.size();
  out.resize(at + tag_size);
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tag_size, bytes(out) + at) != 1) {
    return std::unexpected(encrypt_failed);
  }
  return out;
}

std::optional<std::string> vault_decrypt(const VaultKey& key, std::string_view data) {
  if (data.size() < nonce_size + tag_size) return std::nullopt;
  auto nonce = data.substr(0, nonce_size);
  auto ciphertext = data.substr(nonce_size, data.size() - nonce_size - tag_size);
  // A copy, because EVP_CIPHER_CTX_ctrl takes a pointer to non-const data.
  std::string tag(data.substr(data.size() - tag_size));
  auto context = new_context();
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                                     bytes(nonce)) != 1) {
    return std::nullopt;
  }
  auto update = [&](unsigned char* o, int* n, const unsigned char* i, int len) {
    return EVP_DecryptUpdate(context.get(), o, n, i, len);
  };
  std::string plaintext;
  unsigned char tail[16];
  int tail_length = 0;
  // The tag must be set before the final step, which is what verifies it. Until that returns 1 the
  // decrypted bytes are unproven and must not leave this function.
  if (!in_pieces(ciphertext, plaintext, update) ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), tail, &tail_length) != 1) {
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace brindle
