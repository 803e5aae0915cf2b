#pragma once
// A secret store held in memory, that can be told to fail like a locked or absent keyring.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.hpp"

namespace brindle::fakes {

class MemorySecretStore : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> read_secret(
      const SecretEntry& entry) override;
  std::expected<void, std::string> write_secret(const SecretEntry& entry,
                                                std::string_view secret) override;

  std::optional<std::string> secret(const SecretEntry& entry) const;
  void set_secret(const SecretEntry& entry, std::string secret);
  void remove(const SecretEntry& entry);

  // When set, every read and write fails with this text.
  std::optional<std::string> failure;
  int writes = 0;

 private:
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace brindle::fakes
