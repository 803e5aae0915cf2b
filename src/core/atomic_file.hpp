#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brindle {

// Writes the whole file to a temporary file in the same folder, flushes it and renames it over
// `path`, so a crash leaves either the old file or the new one, never a torn one.
// The error is a short text with the system's reason.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

}  // namespace brindle
