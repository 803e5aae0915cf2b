#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <random>
#include <string>

namespace brindle {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string folder_of(const std::filesystem::path& path) {
  auto folder = path.parent_path();
  return folder.empty() ? "." : folder.string();
}

bool unnamed_files_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file `fd` a fresh name beside `path`, for the instant before the rename.
std::expected<std::string, std::error_code> link_beside(int fd, const std::filesystem::path& path) {
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path.string() + "." + std::to_string(random());
    if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return name;
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return last_error();

  // The bytes go to an unnamed file, so a process killed while writing leaves nothing behind.
  // File systems without unnamed files get a named temporary file instead.
  int fd = ::open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  std::string temp;
  if (fd < 0) {
    if (!unnamed_files_unsupported(errno)) return last_error();
    temp = path.string() + ".XXXXXX";
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return last_error();
  }

  std::error_code error;
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) error = last_error();
  if (!error && temp.empty()) {
    auto name = link_beside(fd, path);
    if (name)
      temp = std::move(*name);
    else
      error = name.error();
  }
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = last_error();
  if (error && !temp.empty()) ::unlink(temp.c_str());
  return error;
}

}  // namespace brindle
