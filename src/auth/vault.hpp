#pragma once
// The vault: one AES-256-GCM key kept in the desktop's secret store, and the encrypted file
// form it gives the credential files and the approvals device file.

#include <array>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.hpp"

namespace brindle {

using VaultKey = std::array<unsigned char, 32>;

// Where the vault key lives: service "cloud.fenwharf.brindle", account "vault-key".
extern const SecretEntry vault_key_entry;

// The vault key. With create false a missing entry gives none; with create true a missing
// entry is made from 32 random bytes and returned. A store error gives "keychain: " and the
// store's text; an entry that is not 32 bytes of canonical base64 gives
// "keychain: the Brindlewick key is damaged" and is never replaced.
std::expected<std::optional<VaultKey>, std::string> vault_key(SecretStore& store, bool create);

// The vault key kept in memory once the store has given or taken it, so that a credential read
// costs no round trip to the keyring. Only a change from outside this process replaces the key
// in the store; a file that does not open under the kept key sends the reader back to the store.
// A store that cannot be used (locked, unreachable) stays an error while no key is kept.
class Vault {
 public:
  explicit Vault(SecretStore& store) : store_(store) {}

  // As vault_key; reading (without `create`) is answered from memory once a key is kept.
  std::expected<std::optional<VaultKey>, std::string> key(bool create);
  // The plaintext of a file sealed under the vault key; none when there is no key or the file
  // does not open under it.
  std::expected<std::optional<std::string>, std::string> open(std::string_view sealed);

 private:
  std::optional<VaultKey> kept();
  void keep(const VaultKey& key);
  void drop(const VaultKey& key);

  SecretStore& store_;
  std::mutex mutex_;  // guards kept_; never held while the store is asked
  std::optional<VaultKey> kept_;
};

// A fresh 12-byte nonce, the ciphertext and the 16-byte tag; or
// "could not encrypt the credential".
std::expected<std::string, std::string> vault_encrypt(const VaultKey& key,
                                                      std::string_view plaintext);

// The plaintext; none for a file that is too short, under another key, or altered.
std::optional<std::string> vault_decrypt(const VaultKey& key, std::string_view data);

}  // namespace brindle
