/*
 * Opens and reads files while refusing directories, devices, pipes and content over a limit.
 * read_outside_file opens through open_regular_file, checks the reported size, then lets read_all
 * count the bytes that really arrive. Failures travel as error codes, which refuses_what_is_there
 * sorts and cannot_read turns into text.
 */
#include "core/read_whole_file.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "core/open_file.hpp"
#include "core/system_error_text.hpp"

namespace brindle {
namespace {

// Has to be called right after the failing system call, before another call can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Up to `limit` bytes; file_too_large when there are more.
std::expected<std::string, std::error_code> read_all(const OpenFile& file, std::size_t limit) {
  std::string bytes;
  std::array<char, 65536> buffer;
  for (;;) {
    ssize_t n = ::read(file.fd(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return bytes;
    // `bytes` never exceeds `limit`, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, 2 more are accepted and 3 are refused.
    if (static_cast<std::size_t>(n) > limit - bytes.size())
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

class FileRefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "brindle.file"; }
  std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::expected<std::string, std::error_code> read_outside_file(const std::filesystem::path& path,
                                                              std::size_t limit) {
  auto file = open_regular_file(path, O_RDONLY);
  if (!file) return std::unexpected(file.error());
  struct stat status {};
  if (::fstat(file->fd(), &status) != 0) return std::unexpected(last_error());
  // Spares reading a file already known to be too large. The size may be out of date by the time
  // of reading, so read_all enforces the limit again.
  if (static_cast<std::uintmax_t>(status.st_size) > limit)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  return read_all(*file, limit);
}

std::expected<OpenFile, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                           int flags, mode_t mode) {
  // Without O_NONBLOCK, opening a FIFO waits for its other end.
  OpenFile file(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  if (!file.is_open()) return std::unexpected(last_error());
  struct stat status {};
  // The type is taken from the open descriptor rather than the path, so it describes the very file
  // that is returned, even if the path is replaced meanwhile.
  if (::fstat(file.fd(), &status) != 0) return std::unexpected(last_error());
  if (S_ISDIR(status.st_mode))
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(status.st_mode)) return std::unexpected(not_a_regular_file());
  return file;
}

std::error_code not_a_regular_file() {
  // Error categories compare by address, so this single static object is what makes two of these
  // codes equal; it must also outlive them. The value 1 is nonzero because a zero code would read
  // as success.
  static const FileRefusalCategory category;
  return {1, category};
}

bool refuses_what_is_there(std::error_code error) {
  return error == std::errc::is_a_directory || error == std::errc::file_too_large ||
         error == not_a_regular_file();
}

std::string cannot_read(const std::filesystem::path& path, std::error_code error) {
  return "cannot read " + path.string() + ": " + system_error_text(error);
}

}  // namespace brindle
