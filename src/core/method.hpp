#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/strict_json.hpp"

namespace brindle {

enum class Method { Get, Post, Patch, Put, Delete };

// "GET", "POST", "PATCH", "PUT" or "DELETE".
std::string_view method_name(Method method);

// Exactly one of the five names above; anything else (another text, other case, another
// JSON type) is none, and the caller reports its own argument error.
std::optional<Method> method_from_json(const nlohmann::json& value);

// The same, as a command argument or a stored write: another text is "unknown variant `{text}`,
// expected one of `GET`, `POST`, `PATCH`, `PUT`, `DELETE`", another type the strict reader's type
// error. The general form of a choice without data, an object of one name whose value is null,
// reads too.
JsonRead<Method> read_method(const nlohmann::json& value);

}  // namespace brindle
