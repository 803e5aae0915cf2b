#pragma once
// One process at a time owns a data folder: it holds an exclusive lock on "instance.lock" there
// for as long as it runs, and a later start on the same folder asks it to show its window, then
// exits without touching a file of the folder.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brindle::shell {

class FolderOwner {
 public:
  struct Parts;
  // Owns nothing: the folder could not hold a lock file, so there is nothing to guard with.
  FolderOwner();
  explicit FolderOwner(std::unique_ptr<Parts> parts);
  FolderOwner(FolderOwner&&) noexcept;
  FolderOwner& operator=(FolderOwner&&) noexcept;
  ~FolderOwner();

 private:
  std::unique_ptr<Parts> parts_;
};

// A start on a folder that another process owns: that process showed its window, or `failure`
// says why it could not be asked to.
struct OwnedElsewhere {
  std::optional<std::string> failure;
};

// Why a start does not go on: another process owns the folder, or the text says that something
// other than a file stands where the lock file goes ("cannot open <path>: <reason>").
using NotOwned = std::variant<OwnedElsewhere, std::string>;

// Takes the folder, creating it when missing; each later start on it then runs `show` on the
// main loop. When another process owns the folder, asks that one to show its window instead.
std::expected<FolderOwner, NotOwned> own_data_folder(const std::filesystem::path& folder,
                                                     std::string_view identifier,
                                                     std::function<void()> show);

}  // namespace brindle::shell
