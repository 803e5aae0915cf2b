#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace brindle {

// The whole content of a file as bytes, or the system's error (no_such_file_or_directory when
// it is missing).
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace brindle
