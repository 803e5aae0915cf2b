#pragma once
// The desktop keyring through the Secret Service (libsecret): one item per entry, found by
// its "service" and "account" attributes.

#include "platform/secret_store.hpp"

namespace brindle {

class LibsecretStore : public SecretStore {
 public:
  // A locked item that cannot be unlocked is an error, so a caller never takes a locked
  // keyring for an empty one.
  std::expected<std::optional<std::string>, std::string> read_secret(
      const SecretEntry& entry) override;
  // Stores into the default collection, replacing an item with the same attributes.
  std::expected<void, std::string> write_secret(const SecretEntry& entry,
                                                std::string_view secret) override;
};

}  // namespace brindle
