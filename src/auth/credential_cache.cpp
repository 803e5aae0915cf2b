/*
 * Keeps decrypted credentials by path, each with the file version it was read at, and hands one
 * out only while the caller's version equals that one. A lookup that finds another version leaves
 * the entry in place, to be replaced or dropped later. One mutex covers every access to the map.
 */
#include "auth/credential_cache.hpp"

#include <openssl/crypto.h>
#include <sys/stat.h>

namespace brindle {
namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// OPENSSL_cleanse is used because a plain memset of memory about to be freed may be optimised
// away.
void wipe(std::string& text) { OPENSSL_cleanse(text.data(), text.size()); }

void wipe(Credential& credential) {
  if (auto* key = std::get_if<KeyCredential>(&credential)) return wipe(key->key);
  auto& quibb = std::get<QuibbCredential>(credential);
  wipe(quibb.access_token);
  if (quibb.refresh_token) wipe(*quibb.refresh_token);
}

}  // namespace

bool FileVersion::operator==(const FileVersion& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         same_time(modified, other.modified) && same_time(changed, other.changed);
}

std::optional<FileVersion> file_version(const std::filesystem::path& path) {
  struct stat status {};
  // Follows symbolic links, and any failure gives none, not just a missing file.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileVersion{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

std::optional<Credential> CredentialCache::find(const std::filesystem::path& path,
                                                const FileVersion& version) {
  std::lock_guard lock(mutex_);
  auto found = kept_.find(path);
  if (found == kept_.end() || !(found->second.version == version)) return std::nullopt;
  return found->second.credential;
}

void CredentialCache::keep(const std::filesystem::path& path, const FileVersion& version,
                           Credential credential) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry untouched, so the old one must go first, which also wipes
  // its secret.
  kept_.erase(path);
  kept_.try_emplace(path, version, std::move(credential));
}

void CredentialCache::forget(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  kept_.erase(path);
}

CredentialCache::Kept::~Kept() { wipe(credential); }

}  // namespace brindle
