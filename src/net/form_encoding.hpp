#pragma once
// The application/x-www-form-urlencoded form of name and value pairs, for query strings and
// form bodies.

#include <span>
#include <string>
#include <utility>

namespace brindle {

using FormPair = std::pair<std::string, std::string>;

// "name=value" joined by "&" in the given order; letters, digits and *-._ stay as they are,
// a space becomes "+", every other byte %XX with capital hex digits.
std::string form_encode(std::span<const FormPair> pairs);

}  // namespace brindle
