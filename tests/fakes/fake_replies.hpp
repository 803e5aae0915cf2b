#pragma once
// The small pieces every fake service answers with: its JSON replies and the reading of
// numbers and names in a request.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/http_server.hpp"

namespace brindle::fakes {

inline std::chrono::sys_seconds now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// The text every answer's body is written as: compact, with bad UTF-8 replaced.
inline std::string json_text(const nlohmann::ordered_json& body) {
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

inline FakeResponse answer(unsigned status, const nlohmann::ordered_json& body) {
  return FakeResponse::json(status, json_text(body));
}

inline FakeResponse detail(unsigned status, std::string_view text) {
  return answer(status, {{"detail", text}});
}

// A whole number written out in full, nothing before or after it.
inline std::optional<long> whole_number(std::string_view text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

inline std::string trimmed(std::string text) {
  text.erase(0, text.find_first_not_of(" \t\r\n"));
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text;
}

inline std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace brindle::fakes
