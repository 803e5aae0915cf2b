#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle {

enum class ApiErrorKind { Refused, App, Auth, Network, Http, Reply };

// The failure of a call to the backlog service or its web application, as the page sees it.
struct ApiError {
  ApiErrorKind kind;
  std::uint16_t status = 0;  // the answer's HTTP status for kind Http, else 0
  std::string message;
  std::optional<nlohmann::json> detail;  // the service's JSON error body, when it sent one

  bool operator==(const ApiError&) const = default;
};

// "refused", "app", "auth", "network", "http" or "reply".
std::string_view api_error_kind_name(ApiErrorKind kind);

// A call stopped before it left the computer: kind refused, status 0, no detail.
ApiError refused_error(std::string message);

// {"detail"?, "kind", "message", "status"}, in byte order of the names; "detail" only when
// there is one.
nlohmann::ordered_json api_error_json(const ApiError& error);

}  // namespace brindle
