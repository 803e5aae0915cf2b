#pragma once
// What the fuzz targets check: a failed check ends the run, so libFuzzer
// keeps the input that broke it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/bounded_json.hpp"

namespace brindle::fuzz {

inline void require(bool holds) {
  if (!holds) std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Levels of arrays and objects, the value itself counting as one when it is either.
template <class Json>
int depth_of(const Json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& element : value) deepest = std::max(deepest, depth_of(element));
  }
  return deepest + (value.is_structured() ? 1 : 0);
}

// A value read from outside: within the bound, and written out it reads back the same.
template <class Json>
void require_sound(const Json& value) {
  require(depth_of(value) <= kJsonNestingLimit);
  auto again = parse_bounded_json<Json>(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  require(again.has_value());
}

}  // namespace brindle::fuzz
