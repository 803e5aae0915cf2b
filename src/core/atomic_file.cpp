#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brindle {
namespace {

std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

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

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error("cannot create a temporary file"));

  bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  std::string error = written ? std::string() : system_error("cannot write " + temp);
  if (::close(fd) != 0 && written) {
    written = false;
    error = system_error("cannot write " + temp);
  }
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = false;
    error = system_error("cannot replace " + path.string());
  }
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace brindle
