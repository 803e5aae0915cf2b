/*
 * Reads and writes go to the desktop keyring under an account name derived the same way for both,
 * so a value written is found again within the process. Accounts written are remembered, and the
 * destructor clears them.
 */
#include "fakes/scratch_keyring.hpp"

#include <libsecret/secret.h>
#include <unistd.h>

namespace brindle::fakes {

ScratchKeyring::~ScratchKeyring() {
  for (const auto& account : written_) clear_scratch_entry(account);
}

std::expected<std::optional<std::string>, std::string> ScratchKeyring::read_secret(
    const SecretEntry& entry) {
  const std::string account = account_of(entry);
  return store_.read_secret({kScratchKeyringService, account});
}

std::expected<void, std::string> ScratchKeyring::write_secret(const SecretEntry& entry,
                                                              std::string_view secret) {
  const std::string account = account_of(entry);
  {
    // Recorded before the write, so an entry is cleared even if its write reports an error; the
    // lock is released before the keyring call.
    std::lock_guard lock(mutex_);
    written_.insert(account);
  }
  return store_.write_secret({kScratchKeyringService, account}, secret);
}

std::string ScratchKeyring::account_of(const SecretEntry& entry) {
  // Service "a" and account "b" in process 42 give "a.b-42".
  return std::string(entry.service) + "." + std::string(entry.account) + "-" +
         std::to_string(::getpid());
}

void clear_scratch_entry(const std::string& account) {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  const std::string service(kScratchKeyringService);
  // The null error pointer discards failures; the last null ends the attribute list.
  secret_password_clear_sync(&schema, nullptr, nullptr, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
}

}  // namespace brindle::fakes
