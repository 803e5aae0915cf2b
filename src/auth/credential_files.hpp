#pragma once
// One encrypted file per organisation under <data folder>/credentials/<org>.bin. Every read
// looks at the file again, so a change by any writer is seen by the next read; what it read last
// is kept in memory (CredentialCache) while the file stays as it was, and so is the vault key
// (Vault).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "auth/credential.hpp"
#include "auth/credential_cache.hpp"
#include "auth/vault.hpp"

namespace brindle {

struct CredentialStore {
  std::filesystem::path folder;  // the data folder; empty until start-up fixes it
  Vault& vault;
  CredentialCache& cache;
};

// The folder, or "credential store not initialised" while it is empty.
std::expected<std::filesystem::path, std::string> credential_store_dir(
    const std::filesystem::path& folder);

// <folder>/credentials/<org>.bin; none when org is not a valid slug.
std::expected<std::optional<std::filesystem::path>, std::string> credential_file_path(
    const std::filesystem::path& folder, std::string_view org);

// The stored credential, or none (not signed in: no file, no vault key, a file that does not
// decrypt or parse). A message means the store itself cannot be used.
std::expected<std::optional<Credential>, std::string> load_credential(const CredentialStore& store,
                                                                      std::string_view org);

// The credential load_credential would give while it is kept in memory: one look at the file's
// metadata, never a read of it or of the vault key. None when it would have to read.
std::optional<Credential> kept_credential(const CredentialStore& store, std::string_view org);

// Fails as save_credential would before it writes anything (no store, no organisation, a vault
// key that cannot be read or made); makes the vault key when there is none.
std::expected<void, std::string> credential_store_ready(const CredentialStore& store,
                                                        std::string_view org);

// Replaces the organisation's file whole, making the vault key when there is none.
std::expected<void, std::string> save_credential(const CredentialStore& store, std::string_view org,
                                                 const Credential& credential);

// Removes the organisation's file; a file that is not there is no error.
std::expected<void, std::string> delete_credential(const CredentialStore& store,
                                                   std::string_view org);

// Removes the temporaries that saves killed before their rename left in the credentials folder.
void remove_stale_credential_temporaries(const std::filesystem::path& store_folder);

// Moves credential.bin of the single-organisation layout to credentials/<org>.bin; reports
// failures on standard error with "[auth] " and goes on.
void move_legacy_credential(const std::filesystem::path& store_folder, const std::string& org);

}  // namespace brindle
