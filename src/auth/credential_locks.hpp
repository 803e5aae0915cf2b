#pragma once
// What keeps the writers of one organisation's credential file from undoing each other: one
// token renewal at a time, and no write between a renewal's last look at the file and its own
// write.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/credential_files.hpp"
#include "core/runtime.hpp"

namespace brindle {

class CredentialLocks {
 public:
  explicit CredentialLocks(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Held across a whole renewal, the token request included.
  AsyncLock& renewal(std::string_view org);
  // Held only while the file is read, compared and written; never across a wait.
  std::mutex& file(std::string_view org);

 private:
  struct Org {
    explicit Org(const asio::any_io_executor& executor) : renewal(executor) {}
    AsyncLock renewal;
    std::mutex file;
  };
  Org& of(std::string_view org);

  asio::any_io_executor executor_;
  std::mutex mutex_;  // guards orgs_
  std::map<std::string, std::unique_ptr<Org>, std::less<>> orgs_;
};

struct Swapped {
  bool replaced = false;          // the file held `expected` and now holds `next`
  std::optional<Credential> now;  // what the file holds afterwards
};

// While no other writer of this process can come between: when the organisation's file still
// holds `expected` (none: no credential), it gets `next` (none: the file is removed); otherwise
// it is left as another writer left it.
std::expected<Swapped, std::string> swap_credential(const CredentialStore& store,
                                                    CredentialLocks& locks, std::string_view org,
                                                    const std::optional<Credential>& expected,
                                                    const std::optional<Credential>& next);

}  // namespace brindle
