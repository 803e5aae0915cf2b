/*
 * Hands out the locks of an organisation and swaps its credential file under one of them.
 * swap_credential holds the file lock from the read through the write, so its comparison still
 * stands when the file changes.
 */
#include "auth/credential_locks.hpp"

namespace brindle {

CredentialLocks::Org& CredentialLocks::of(std::string_view org) {
  std::lock_guard lock(mutex_);
  auto found = orgs_.find(org);
  if (found == orgs_.end())
    found = orgs_.emplace(std::string(org), std::make_unique<Org>(executor_)).first;
  // Entries are never erased, so this reference and the locks inside it stay valid after mutex_ is
  // released.
  return *found->second;
}

AsyncLock& CredentialLocks::renewal(std::string_view org) { return of(org).renewal; }

std::mutex& CredentialLocks::file(std::string_view org) { return of(org).file; }

std::expected<Swapped, std::string> swap_credential(const CredentialStore& store,
                                                    CredentialLocks& locks, std::string_view org,
                                                    const std::optional<Credential>& expected,
                                                    const std::optional<Credential>& next) {
  std::lock_guard writing(locks.file(org));
  auto current = load_credential(store, org);
  if (!current) return std::unexpected(current.error());
  // Nothing is written here; the caller gets the credential it did not expect.
  if (*current != expected) return Swapped{false, *std::move(current)};
  auto written = next ? save_credential(store, org, *next) : delete_credential(store, org);
  if (!written) return std::unexpected(written.error());
  return Swapped{true, next};
}

}  // namespace brindle
