/*
 * Keeps one process-wide data folder behind a mutex: the first caller to set it wins, and until
 * then readers get an error.
 */
#include "auth/credential_store.hpp"

#include <mutex>
#include <optional>

namespace brindle {
namespace {

std::mutex store_mutex;
std::optional<std::filesystem::path> store_folder;  // guarded by store_mutex

}  // namespace

void set_credential_store_dir(std::filesystem::path folder) {
  std::lock_guard lock(store_mutex);
  if (!store_folder) store_folder = std::move(folder);
}

std::expected<std::filesystem::path, std::string> credential_store_dir() {
  std::lock_guard lock(store_mutex);
  if (!store_folder) return std::unexpected(std::string("credential store not initialised"));
  // A copy, so the caller holds nothing that refers to store_folder once the lock is gone.
  return *store_folder;
}

}  // namespace brindle
