#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace brindle {

// Writes the whole file to a temporary file in the same folder, flushes it and renames it over
// `path`, so a crash leaves either the old file or the new one, never a torn one. An existing
// file that may not be written is left alone (permission denied), as a write in place would.
// The error is the system's; callers name the file in their message.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace brindle
