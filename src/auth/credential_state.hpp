#pragma once
// The sign-ins kept on this computer: the credential files in the data folder, their vault key
// in the desktop's secret store, and the locks of their writers.

#include <filesystem>
#include <memory>
#include <string_view>

#include "auth/credential_files.hpp"
#include "auth/credential_locks.hpp"
#include "platform/secret_store.hpp"

namespace brindle {

class CredentialState {
 public:
  static constexpr std::string_view kManagedName = "credentials";

  CredentialState(std::filesystem::path data_folder, std::shared_ptr<SecretStore> secrets,
                  asio::any_io_executor executor)
      : data_folder_(std::move(data_folder)),
        secrets_(std::move(secrets)),
        locks_(std::move(executor)) {}

  CredentialStore credentials() const { return {data_folder_, vault_, cache_}; }
  // Shared by everything in the process that renews or replaces a credential.
  CredentialLocks& credential_locks() const { return locks_; }

 private:
  std::filesystem::path data_folder_;
  std::shared_ptr<SecretStore> secrets_;
  mutable Vault vault_{*secrets_};  // keeps the key for the life of the process
  mutable CredentialCache cache_;
  mutable CredentialLocks locks_;
};

}  // namespace brindle
