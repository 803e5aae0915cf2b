/*
 * Turns hook.json into a checked structure or a message saying why not, and looks for TKH's
 * executable. The bytes are read and checked as UTF-8, then parsed, searched for repeated keys and
 * read field by field. Only the file reader goes on to demand a non-empty secret and an address,
 * so a structure taken straight from text may lack both.
 */
#include "tkh/hook_file.hpp"

#include "core/read_whole_file.hpp"
#include "core/strict_json.hpp"
#include "core/system_error_text.hpp"
#include "core/text_cleanup.hpp"
#include "platform/folders.hpp"
#include "platform/process_launch.hpp"

namespace brindle {
namespace {

using Reason = std::expected<void, std::string>;

std::string not_of_type(std::string_view key, std::string_view expected) {
  return "invalid type for field `" + std::string(key) + "`: expected " + std::string(expected);
}

// The readers' own messages describe the value they saw, which may be the secret: only the key
// and what was expected are kept.
template <class T, class Reader>
Reason read_field(const json& object, std::string_view key, T& into, Reader read,
                  std::string_view expected) {
  auto entry = object.find(std::string(key));
  // An absent key is no failure and leaves the field's default: without a pid the value stays 0,
  // which the check of the socket's peer takes as no process named. Keys that must be present are
  // checked before any field is read.
  if (entry == object.end()) return {};
  auto value = read(*entry);
  if (!value) return std::unexpected(not_of_type(key, expected));
  into = *std::move(value);
  return {};
}

JsonRead<std::optional<std::string>> read_optional_text(const json& value) {
  return read_optional(value, read_string);
}

JsonRead<std::vector<std::string>> read_texts(const json& value) {
  return read_list(value, read_string);
}

Reason read_fields(const json& object, HookFile& file) {
  for (std::string_view required : {"protocol", "secret"}) {
    if (!object.contains(std::string(required))) return std::unexpected(missing_field(required));
  }
  // All fields are read before any result is looked at, and the first failure in this order is
  // reported: with both pipe and pid of the wrong type, the message names pipe. The structure may
  // then be partly filled, and the caller discards it.
  Reason read[] = {
      read_field(object, "protocol", file.protocol, read_u32, "u32"),
      read_field(object, "features", file.features, read_texts, "a sequence of strings"),
      read_field(object, "pipe", file.pipe, read_optional_text, "a string or null"),
      read_field(object, "socket", file.socket, read_optional_text, "a string or null"),
      read_field(object, "secret", file.secret, read_string, "a string"),
      read_field(object, "pid", file.pid, read_u32, "u32"),
      read_field(object, "started_at", file.started_at, read_u64, "u64"),
  };
  for (auto& field : read) {
    if (!field) return field;
  }
  return {};
}

}  // namespace

std::optional<HookAddress> hook_address(const HookFile& file) {
  // An empty text counts as absent, so an empty socket beside a pipe named x yields the pipe
  // address, which the connecting code then refuses.
  if (file.socket && !file.socket->empty()) return SocketAddress{*file.socket};
  if (file.pipe && !file.pipe->empty()) return PipeAddress{*file.pipe};
  return std::nullopt;
}

std::expected<HookFile, std::string> hook_file_from_text(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  if (!parsed->value.is_object())
    return std::unexpected("invalid type: expected struct HookFile, an object");
  if (auto repeated = parsed->repeated_keys.find(""); repeated != parsed->repeated_keys.end())
    return std::unexpected(duplicate_field(repeated->second.front()));
  HookFile file;
  if (auto read = read_fields(parsed->value, file); !read) return std::unexpected(read.error());
  return file;
}

HookFileRead read_hook_file(const std::filesystem::path& path) {
  auto bytes = read_outside_file(path);
  // A missing file is kept apart from other read failures because the caller treats it
  // differently: while TKH is being launched it leaves the status alone, whereas a message always
  // sets it to not found.
  if (!bytes && bytes.error() == std::errc::no_such_file_or_directory)
    return std::unexpected(NoHookFile{});
  if (!bytes)
    return std::unexpected("cannot read " + path.string() + ": " +
                           system_error_text(bytes.error()));
  if (!is_valid_utf8(*bytes))
    return std::unexpected("cannot read " + path.string() + ": stream did not contain valid UTF-8");
  auto file = hook_file_from_text(*bytes);
  if (!file) return std::unexpected("hook.json is not readable: " + file.error());
  // The field reader asks only that the key is there and holds a string, so an empty secret gets
  // this far.
  if (file->secret.empty()) return std::unexpected(std::string("hook.json has no secret"));
  // The connecting code dereferences the address of a file returned from here without testing it,
  // and relies on this check.
  if (!hook_address(*file))
    return std::unexpected(std::string("hook.json names neither a pipe nor a socket"));
  return file;
}

std::optional<std::filesystem::path> find_tkh_exe(const std::optional<std::string>& configured) {
  // Whatever is configured is not even looked at when the usual place holds an executable file.
  if (auto usual = tkh_default_exe(); is_executable_file(usual)) return usual;
  if (!configured) return std::nullopt;
  std::string trimmed = trim(*configured);
  // The trimmed text is both tested and returned, so spaces around a configured path never reach
  // the launch.
  if (!trimmed.empty() && is_executable_file(trimmed)) return std::filesystem::path(trimmed);
  return std::nullopt;
}

}  // namespace brindle
