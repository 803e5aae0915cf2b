#pragma once
// Calls to the backlog service's web application (deploys, AI jobs, Git), which lies at the
// API base without its final "/app". Each kind of call has its own route table and checks.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/api_client.hpp"
#include "brindle/route.hpp"

namespace brindle {

std::span<const Route> deploy_routes();
std::span<const Route> ai_routes();
std::span<const Route> git_write_routes();
std::span<const Route> git_read_routes();
// ref, path, limit, offset, base, head, status.
std::span<const std::string_view> git_query_names();

// The web application's address: the API base without "/app" when the base begins with
// "http" and ends with a "/app" of its own; else the AI gate message, or
// "choose your organisation first" when there is no API base.
std::expected<std::string, std::string> check_web_app(const Settings& settings);

// The checks of each kind of call, in their order; the web application's address to send to,
// or the refusal. Nothing is sent when they fail.
std::expected<std::string, ApiError> check_deploy_call(const Settings& settings, Method method,
                                                       std::string_view path, const json* body);
std::expected<std::string, ApiError> check_ai_call(const Settings& settings, Method method,
                                                   std::string_view path, const json* body);
std::expected<std::string, ApiError> check_git_read(const Settings& settings, std::string_view path,
                                                    std::span<const QueryPair> query);
std::expected<std::string, ApiError> check_git_write(const Settings& settings,
                                                     std::string_view path, const json* body);

// The checks, then one request through send_api_request.
Task<ApiAnswer> deploy_call(const ApiAccess& access, Settings settings, Method method,
                            std::string path, std::optional<json> body);
Task<ApiAnswer> ai_call(const ApiAccess& access, Settings settings, Method method, std::string path,
                        std::optional<json> body);
Task<ApiAnswer> git_read_call(const ApiAccess& access, Settings settings, std::string path,
                              std::vector<QueryPair> query);
Task<ApiAnswer> git_write_call(const ApiAccess& access, Settings settings, std::string path,
                               json body);

}  // namespace brindle
