#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace brindle {

// Writes the whole file to a temporary file in the same folder, flushes it and renames it over
// `path`, so a crash leaves either the old file or the new one, never a torn one. An existing
// file that may not be written is left alone (permission denied), as a write in place would.
// The error is the system's; callers name the file in their message.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Appends the bytes at the end of `path`, creating it when missing, and has them on the disk
// before it returns. A crash may leave only a beginning of them, so what a file is made of
// appends must say where each ends; its readers pass over an unfinished last one.
std::error_code append_durably(const std::filesystem::path& path, std::string_view bytes);

// The same without waiting for the disk: a killed process leaves them there, a power loss may not
// until sync_file has returned for the file.
std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Has the bytes written to `path` so far on the disk.
std::error_code sync_file(const std::filesystem::path& path);

// A process killed between naming its temporary file and the rename leaves that temporary,
// "<file name>.<n>" with n in decimal, beside the file. These remove such leftovers, and only
// regular files named so: those of `path`, or those of every file name in `folder` that `ours`
// claims. Nothing is said of a leftover that cannot be removed; the next call tries again.
void remove_stale_temporaries(const std::filesystem::path& path);
void remove_stale_temporaries_in(const std::filesystem::path& folder,
                                 const std::function<bool(std::string_view)>& ours);

}  // namespace brindle
