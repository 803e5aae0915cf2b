#pragma once
// Starting a program that lives on by itself, and telling whether a path is one that can be
// started.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace brindle {

// A regular file (links followed) that this user may execute.
bool is_executable_file(const std::filesystem::path& path);

// Starts `program` with `args` in a session of its own, its standard streams on /dev/null and the
// environment inherited. Nobody waits for it, yet it never stays behind as a zombie: a detached
// thread reaps it when it ends. The error is the system's, when it could not be started.
std::expected<void, std::error_code> start_detached(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args);

}  // namespace brindle
