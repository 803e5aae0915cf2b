#pragma once
// The credentials last read from their files, kept decrypted in memory so that a call reads its
// sign-in with one look at the file's metadata; a file that changed since, by any writer, is read
// again.

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "auth/credential.hpp"

namespace brindle {

// What tells one version of a file from the next without reading it: a replaced file has another
// inode, a file written in place another size or change time.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileVersion& other) const;
};

// The version of the file at `path`; none when there is no file to see.
std::optional<FileVersion> file_version(const std::filesystem::path& path);

class CredentialCache {
 public:
  CredentialCache() = default;
  CredentialCache(const CredentialCache&) = delete;
  CredentialCache& operator=(const CredentialCache&) = delete;

  // The credential read from `path` when it was at `version`.
  std::optional<Credential> find(const std::filesystem::path& path, const FileVersion& version);
  void keep(const std::filesystem::path& path, const FileVersion& version, Credential credential);
  // For every write of the file in this process: the next read goes to the file.
  void forget(const std::filesystem::path& path);

 private:
  // Wipes its secret when it goes.
  struct Kept {
    Kept(FileVersion version, Credential credential)
        : version(version), credential(std::move(credential)) {}
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept();
    FileVersion version;
    Credential credential;
  };

  std::mutex mutex_;  // guards kept_; held only while it is looked at or changed
  std::map<std::filesystem::path, Kept> kept_;
};

}  // namespace brindle
