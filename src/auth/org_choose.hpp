#pragma once
// Choosing the organisation the application works for, after the identity service confirms
// that it exists and is active.

#include <expected>
#include <string>
#include <string_view>

#include "core/command_registry.hpp"
#include "net/http_client.hpp"

namespace brindle {

// An organisation as the identity service reports it.
struct OrgInfo {
  std::string subdomain;
  std::string name;
  std::string status;
};

// A tenant status answer's body: an object with the three members as strings, others ignored.
std::expected<OrgInfo, std::string> read_org_info(std::string_view body);

// The tenant status of `slug` at the identity service on `domain`, over https.
Task<std::expected<OrgInfo, std::string>> look_up_organisation(const HttpClient& http,
                                                               asio::thread_pool& pool,
                                                               std::string domain,
                                                               std::string slug);

Task<CommandResult> org_choose(CommandContext call);

}  // namespace brindle
