/*
 * Replaces whole files by writing and flushing a temporary and renaming it over the target, and
 * appends to files in place with or without a flush. The names claim_temporary_name makes are the
 * ones temporary_of recognises during cleanup, so the two must keep to one form. System failures
 * are read from errno right after the call that failed and handed back as error codes.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <optional>
#include <random>
#include <string>

#include "core/open_file.hpp"
#include "core/read_whole_file.hpp"

namespace brindle {
namespace {

// Call it before anything else that may set errno.
std::error_code last_error() { return {errno, std::system_category()}; }

bool write_all(int fd, std::string_view bytes) {
  // write may take fewer bytes than offered: if 4 of 10 are taken, the next turn offers the
  // remaining 6.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal arrived before any byte was taken, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string folder_of(const std::filesystem::path& path) {
  // A bare file name has an empty parent, which open would refuse, so the current folder stands
  // in.
  auto folder = path.parent_path();
  return folder.empty() ? "." : folder.string();
}

bool unnamed_files_unsupported(int error) {
  // EISDIR is what a kernel without O_TMPFILE answers, since it sees only a folder being opened
  // for writing.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The digits of a temporary's name: a random unsigned 32-bit number in decimal.
constexpr std::size_t kMostNameDigits = 10;

// Tries fresh temporary names beside `path` until `claim` (name) takes one; `claim` fails with
// errno EEXIST when the name is taken already.
std::expected<std::string, std::error_code> claim_temporary_name(
    const std::filesystem::path& path, const std::function<bool(const std::string&)>& claim) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path.string() + "." + std::to_string(random());
    if (claim(name)) return name;
    // Only a taken name is worth another try; a full disk or a missing permission would meet the
    // next name as well.
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// The file whose temporary `name` would be, or none when it is not named as a temporary.
std::optional<std::string_view> temporary_of(std::string_view name) {
  // The last dot splits the name: "a.json.123" gives "a.json", while "a.json" fails on its letters
  // and ".123" has nothing before its dot.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view digits = name.substr(dot + 1);
  if (digits.empty() || digits.size() > kMostNameDigits ||
      !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return name.substr(0, dot);
}

std::error_code append(const std::filesystem::path& path, std::string_view bytes, bool durably) {
  auto file = open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!file) return file.error();
  if (!write_all(file->fd(), bytes) || (durably && ::fdatasync(file->fd()) != 0))
    return last_error();
  return {};
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // rename asks for write permission on the folder, not on the file it replaces, so without this
  // check a read-only file would be overwritten. A missing file passes.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return last_error();

  // The bytes go to an unnamed file, so a process killed while writing leaves nothing behind.
  // File systems without unnamed files get a named temporary file instead.
  int fd = ::open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // Empty for as long as the file has no name; the steps below go by this to decide whether to
  // link and whether to unlink.
  std::string temp;
  if (fd < 0) {
    if (!unnamed_files_unsupported(errno)) return last_error();
    auto name = claim_temporary_name(path, [&](const std::string& name) {
      // O_EXCL turns an existing name into EEXIST, which makes the claim try another instead of
      // writing into a file already there.
      fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      return fd >= 0;
    });
    if (!name) return name.error();
    temp = std::move(*name);
  }

  std::error_code error;
  // The flush comes before the rename, or a power loss could leave the target's name on a file
  // whose bytes never reached the disk.
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) error = last_error();
  if (!error && temp.empty()) {
    // A name only for the instant before the rename.
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
    auto name = claim_temporary_name(path, [&](const std::string& name) {
      // linkat cannot replace an existing file, so the target's own name is left to rename. The
      // flag follows the /proc link to the open file itself, which is why the descriptor is closed
      // only afterwards.
      return ::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    if (name)
      temp = std::move(*name);
    else
      error = name.error();
  }
  // An earlier error is kept, as it is nearer the cause.
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = last_error();
  // After a successful rename the temporary name no longer exists, so only a failure has something
  // to remove.
  if (error && !temp.empty()) ::unlink(temp.c_str());
  return error;
}

std::error_code append_durably(const std::filesystem::path& path, std::string_view bytes) {
  return append(path, bytes, true);
}

std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  return append(path, bytes, false);
}

std::error_code sync_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path, O_WRONLY, 0600);
  if (!file) return file.error();
  // The flush covers the file and not just this descriptor, so bytes appended earlier through
  // descriptors since closed are included.
  if (::fdatasync(file->fd()) != 0) return last_error();
  return {};
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string file_name = path.filename().string();
  // The whole name must match: for "a.json", "a.json.12" is a leftover but "a.json.12.7" is not,
  // being a temporary of "a.json.12".
  remove_stale_temporaries_in(folder_of(path),
                              [&](std::string_view name) { return name == file_name; });
}

void remove_stale_temporaries_in(const std::filesystem::path& folder,
                                 const std::function<bool(std::string_view)>& ours) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A folder that cannot be opened sets the error and ends the loop before its first turn.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    auto target = temporary_of(name);
    if (!target || !ours(*target)) continue;
    std::error_code ignored;
    // symlink_status does not follow links, so a symbolic link with a temporary's name is left in
    // place.
    if (it->symlink_status(ignored).type() == fs::file_type::regular)
      fs::remove(it->path(), ignored);
  }
}

}  // namespace brindle
