#pragma once
// The lines TKH and the application exchange once connected: one JSON object per line, typed by
// its "t"; what each incoming line is, and the frames this side writes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle {

// TKH's answer to one request: its result, or its error text.
using HookAnswer = std::expected<nlohmann::ordered_json, std::string>;

struct HelloFrame {
  std::string client;
  std::uint32_t protocol = 0;
  std::vector<std::string> features;
  bool operator==(const HelloFrame&) const = default;
};
struct RespondFrame {
  std::uint64_t id = 0;
  HookAnswer result;
  bool operator==(const RespondFrame&) const = default;
};
struct EventFrame {
  std::string method;
  nlohmann::ordered_json payload;
  bool operator==(const EventFrame&) const = default;
};
struct ErrorFrame {
  std::string error;
  bool operator==(const ErrorFrame&) const = default;
};
// A type this side does not know, kept by its name.
struct OtherFrame {
  std::string t;
  bool operator==(const OtherFrame&) const = default;
};
using HookFrame = std::variant<HelloFrame, RespondFrame, EventFrame, ErrorFrame, OtherFrame>;

// The frame of one incoming line, or why it is none. The reason never quotes the line.
std::expected<HookFrame, std::string> parse_frame(std::string_view line);

// What stands in a text from TKH where it repeated the hook secret.
inline constexpr std::string_view kHiddenSecret = "[secret]";

// Replaces every appearance of `secret` in the frame's texts, JSON keys and values
// included, so that a TKH that echoes it cannot carry it into the status, a reply or an event.
void hide_secret(HookFrame& frame, std::string_view secret);

// "Respond {id: 5, result: Ok(null)}": for a message that says what came instead of a welcome.
std::string describe_frame(const HookFrame& frame);

// The application's name and fixed identity value, as every hello carries them.
inline constexpr std::string_view kAppName = "Brindlewick Desktop";
inline constexpr std::string_view kAppExeHash =
    "6b1f0c3e9a2d47e58c0b7d2a4f9e1c36d5a8b0e7f2c4196a3d8e5b7c0f1a2d94";

// The hello with `secret`, as one line with its newline: compact, keys in byte order.
std::string hello_line(std::string_view secret);

// A request frame without its newline: {"id","method","params","t":"request"}, keys of every
// object in byte order.
std::string request_frame(std::uint64_t id, std::string_view method, const nlohmann::json& params);

}  // namespace brindle
