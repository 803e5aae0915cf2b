#pragma once
// The folder that holds the credential files and yeslane.bin, fixed once per process.

#include <expected>
#include <filesystem>
#include <string>

namespace brindle {

// Fixes the folder; later calls change nothing.
void set_credential_store_dir(std::filesystem::path folder);

// The fixed folder, or "credential store not initialised".
std::expected<std::filesystem::path, std::string> credential_store_dir();

}  // namespace brindle
