#pragma once
// Reading a command's arguments from the page's JSON object, with the shell's texts.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/strict_json.hpp"

namespace brindle {

class CommandArgs {
 public:
  CommandArgs(std::string command, json args)
      : command_(std::move(command)), args_(std::move(args)) {}

  // A missing key, or a value `read` refuses, fails the call.
  template <class Reader>
  std::expected<ReadValue<Reader>, json> required(std::string_view key, Reader read) const {
    auto found = args_.find(key);
    if (found == args_.end()) return std::unexpected(missing(key));
    return checked(key, read(*found));
  }

  // A missing key or null is absent.
  template <class Reader>
  std::expected<std::optional<ReadValue<Reader>>, json> optional(std::string_view key,
                                                                 Reader read) const {
    auto found = args_.find(key);
    if (found == args_.end() || found->is_null()) return std::optional<ReadValue<Reader>>();
    auto value = checked(key, read(*found));
    if (!value) return std::unexpected(std::move(value).error());
    return std::optional(*std::move(value));
  }

 private:
  template <class T>
  std::expected<T, json> checked(std::string_view key, JsonRead<T> value) const {
    if (!value) return std::unexpected(invalid(key, value.error()));
    return *std::move(value);
  }
  json missing(std::string_view key) const;
  json invalid(std::string_view key, std::string_view reason) const;

  std::string command_;
  json args_;
};

// Any JSON value, as it is.
inline JsonRead<json> read_any(const json& value) { return value; }

}  // namespace brindle
