#pragma once
// The desktop's store of small secrets, kept outside the application's own files.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindle {

struct SecretEntry {
  std::string_view service;
  std::string_view account;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The entry's secret, or none when the store holds no such entry. A store that cannot be
  // reached, or whose entry is locked, is an error (the store's own text), never none.
  virtual std::expected<std::optional<std::string>, std::string> read_secret(
      const SecretEntry& entry) = 0;
  // Creates or replaces the entry.
  virtual std::expected<void, std::string> write_secret(const SecretEntry& entry,
                                                        std::string_view secret) = 0;
};

}  // namespace brindle
