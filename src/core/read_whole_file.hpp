#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/open_file.hpp"

namespace brindle {

// Files another program writes (git's, TKH's) are small, and so are the records of our own that
// are read as theirs (settings, credentials): a megabyte is generous.
inline constexpr std::size_t kOutsideFileLimit = 1024 * 1024;

// A file another program owns, or one of ours that anything may have replaced, read only when it is
// a regular file of at most `limit` bytes, so that a FIFO, a device or a huge file in its place can
// neither hold the reader nor fill memory. A folder gives is_a_directory, a larger file
// file_too_large, anything else that is no regular file `not_a_regular_file()`; a missing one
// no_such_file_or_directory.
std::expected<std::string, std::error_code> read_outside_file(
    const std::filesystem::path& path, std::size_t limit = kOutsideFileLimit);

// Opens `path` with `flags` (and `mode` for a file it creates) only when it is a regular file,
// without waiting for a FIFO's other end; the refusals are read_outside_file's.
std::expected<OpenFile, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                           int flags, mode_t mode = 0);

// The refusal of a FIFO, a device or a socket where a file was expected: "not a regular file".
std::error_code not_a_regular_file();

// Whether read_outside_file refused what stands at the path (a folder, a FIFO, a device, a file
// over the limit) rather than failed to read it: every read meets it again, so a file of ours
// found so goes aside as a text that does not parse does. A failure to read (too many open
// files, a denied or failing disk) may pass, and the file must stay as it is.
bool refuses_what_is_there(std::error_code error);

// "cannot read <path>: <reason>".
std::string cannot_read(const std::filesystem::path& path, std::error_code error);

}  // namespace brindle
