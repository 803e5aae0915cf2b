#pragma once
// JSON texts nested to a chosen depth, for the readers of JSON from outside.

#include <string>
#include <string_view>

namespace brindle {

// What every reader of outside JSON says of a text nested deeper than it takes.
inline constexpr std::string_view kTooDeep =
    "the value nests more than 128 arrays and objects inside one another";

// `levels` arrays inside one another around `inner`.
inline std::string nested_arrays(int levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// `levels` objects inside one another, each the value of "a" in the next.
inline std::string nested_objects(int levels) {
  std::string text;
  for (int level = 0; level < levels; ++level) text += R"({"a":)";
  return text + "null" + std::string(levels, '}');
}

// An object of `members` (a JSON text's members, without braces) and "deep": arrays that
// bring the whole text to `depth` levels.
inline std::string nested_record(std::string_view members, int depth) {
  return "{" + std::string(members) + R"(,"deep":)" + nested_arrays(depth - 1) + "}";
}

}  // namespace brindle
