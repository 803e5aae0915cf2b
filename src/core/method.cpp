/*
 * Converts between Method values and their names through one table, which also supplies the list
 * in the error text. read_method adds error messages and the object form on top of
 * method_from_json, which only says whether a text matches.
 */
#include "core/method.hpp"

#include <array>
#include <utility>

namespace brindle {
namespace {

constexpr std::array<std::pair<Method, std::string_view>, 5> method_names{{
    {Method::Get, "GET"},
    {Method::Post, "POST"},
    {Method::Patch, "PATCH"},
    {Method::Put, "PUT"},
    {Method::Delete, "DELETE"},
}};

}  // namespace

std::string_view method_name(Method method) {
  for (const auto& [m, name] : method_names) {
    if (m == method) return name;
  }
  // Reached only by a value outside the enumeration, which yields an empty name.
  return {};
}

std::optional<Method> method_from_json(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& [m, name] : method_names) {
    if (text == name) return m;
  }
  return std::nullopt;
}

JsonRead<Method> read_method(const nlohmann::json& value) {
  // A choice without data may also come as {"POST": null}.
  if (value.is_object()) {
    // {"POST": null} reads as Post, {} fails on its length and {"POST": 1} on its value's type.
    if (value.size() != 1)
      return std::unexpected(invalid_length(value.size(), "map with a single key"));
    auto only = value.begin();
    if (!only->is_null()) return std::unexpected(invalid_type(*only, "unit variant"));
    // The key is always a string, so this recursion goes one level deep and an unknown key gets
    // the same message as an unknown plain text.
    return read_method(only.key());
  }
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  if (auto method = method_from_json(value)) return *method;
  std::string expected;
  for (const auto& [m, name] : method_names)
    expected += (expected.empty() ? "`" : ", `") + std::string(name) + "`";
  return std::unexpected("unknown variant `" + value.get<std::string>() + "`, expected one of " +
                         expected);
}

}  // namespace brindle
