/*
 * Builds the errors the page sees: a name for each kind, a ready-made refusal, and the JSON form.
 */
#include "brindle/api_error.hpp"

#include <utility>

namespace brindle {

std::string_view api_error_kind_name(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::Refused:
      return "refused";
    case ApiErrorKind::App:
      return "app";
    case ApiErrorKind::Auth:
      return "auth";
    case ApiErrorKind::Network:
      return "network";
    case ApiErrorKind::Http:
      return "http";
    case ApiErrorKind::Reply:
      return "reply";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can warn
  // when a new kind lacks its name.
  return {};
}

ApiError refused_error(std::string message) {
  return ApiError{ApiErrorKind::Refused, 0, std::move(message), std::nullopt};
}

nlohmann::ordered_json api_error_json(const ApiError& error) {
  // Built as a map: the members come out in byte order of their names.
  nlohmann::json object = {
      {"kind", api_error_kind_name(error.kind)},
      {"status", error.status},
      {"message", error.message},
  };
  // Without a detail the member is absent, not null.
  if (error.detail) object["detail"] = *error.detail;
  return object;
}

}  // namespace brindle
