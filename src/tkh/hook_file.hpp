#pragma once
// hook.json, in which a running TKH says which protocol it speaks, where it listens and which
// secret a client must present; and where TKH's executable is found.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindle {

struct HookFile {
  std::uint32_t protocol = 0;
  std::vector<std::string> features;
  std::optional<std::string> pipe;
  std::optional<std::string> socket;
  std::string secret;  // goes nowhere but into the hello
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;

  bool operator==(const HookFile&) const = default;
};

struct PipeAddress {
  std::string name;
  bool operator==(const PipeAddress&) const = default;
};
struct SocketAddress {
  std::string path;
  bool operator==(const SocketAddress&) const = default;
};
using HookAddress = std::variant<PipeAddress, SocketAddress>;

// Here TKH listens on a Unix socket: a non-empty socket wins over a non-empty pipe, which this
// system cannot open; none when neither is given.
std::optional<HookAddress> hook_address(const HookFile& file);

// hook.json does not exist: TKH is not running.
struct NoHookFile {};

// A usable hook.json, "no file", or the refusal's message.
using HookFileRead = std::expected<HookFile, std::variant<NoHookFile, std::string>>;

// Reads hook.json afresh; keeps nothing.
HookFileRead read_hook_file(const std::filesystem::path& path);

// The file's text as a `HookFile`, or why it is none. The reason names keys and places in the
// text, never a value, so that no part of the secret reaches a message.
std::expected<HookFile, std::string> hook_file_from_text(std::string_view text);

// The first file that this user may execute of TKH's usual place and the configured path
// (trimmed; blank counts as not configured); none when neither is one.
std::optional<std::filesystem::path> find_tkh_exe(const std::optional<std::string>& configured);

}  // namespace brindle
