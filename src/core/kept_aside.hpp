#pragma once
// A file of ours that would not read is kept beside it before anything replaces it.

#include <expected>
#include <filesystem>
#include <string>

namespace brindle {

// Moves `path` to the first free name of "<path>.unreadable", "<path>.unreadable.2",
// "<path>.unreadable.3" and on, so that no file kept earlier is replaced. A file that is not
// there needs nothing. Fails with "cannot write <name>: <reason>".
std::expected<void, std::string> keep_aside(const std::filesystem::path& path);

}  // namespace brindle
