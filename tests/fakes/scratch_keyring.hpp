#pragma once
// The desktop keyring through LibsecretStore, under entries of the tests' own: every entry is
// kept under service "cloud.fenwharf.brindle.tests" with the process id in its account, so a
// developer's keyring keeps the application's vault key. The entries go when this does.

#include <mutex>
#include <set>
#include <string>

#include "platform/libsecret_store.hpp"

namespace brindle::fakes {

inline constexpr std::string_view kScratchKeyringService = "cloud.fenwharf.brindle.tests";

class ScratchKeyring : public SecretStore {
 public:
  ScratchKeyring() = default;
  ScratchKeyring(const ScratchKeyring&) = delete;
  ScratchKeyring& operator=(const ScratchKeyring&) = delete;
  ~ScratchKeyring() override;

  std::expected<std::optional<std::string>, std::string> read_secret(
      const SecretEntry& entry) override;
  std::expected<void, std::string> write_secret(const SecretEntry& entry,
                                                std::string_view secret) override;

  // The entry that stands in for `entry`.
  static std::string account_of(const SecretEntry& entry);

 private:
  LibsecretStore store_;
  std::mutex mutex_;  // guards written_
  std::set<std::string> written_;
};

// Removes one of the tests' entries from the keyring.
void clear_scratch_entry(const std::string& account);

}  // namespace brindle::fakes
