/*
 * Secrets live in a map keyed by service and account. Calls through the SecretStore interface
 * check `failure` first, while secret(), set_secret() and remove() go straight to the map, so a
 * test can still arrange or inspect entries while the store is failing.
 */
#include "fakes/memory_secret_store.hpp"

namespace brindle::fakes {
namespace {

std::pair<std::string, std::string> key_of(const SecretEntry& entry) {
  return {std::string(entry.service), std::string(entry.account)};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> MemorySecretStore::read_secret(
    const SecretEntry& entry) {
  if (failure) return std::unexpected(*failure);
  return secret(entry);
}

std::expected<void, std::string> MemorySecretStore::write_secret(const SecretEntry& entry,
                                                                 std::string_view secret) {
  if (failure) return std::unexpected(*failure);
  // Reached only past the failure check, so a refused write changes neither the count nor the map.
  ++writes;
  set_secret(entry, std::string(secret));
  return {};
}

std::optional<std::string> MemorySecretStore::secret(const SecretEntry& entry) const {
  auto it = entries_.find(key_of(entry));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemorySecretStore::set_secret(const SecretEntry& entry, std::string secret) {
  entries_[key_of(entry)] = std::move(secret);
}

void MemorySecretStore::remove(const SecretEntry& entry) { entries_.erase(key_of(entry)); }

}  // namespace brindle::fakes
