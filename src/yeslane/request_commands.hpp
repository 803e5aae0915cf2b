#pragma once
// yeslane_inbox, yeslane_feed, yeslane_request and yeslane_decide: the approval requests that
// wait for the person, shown only once they match their content hash, and the signed answers.

#include <cstdint>
#include <expected>
#include <string>

#include "auth/service_access.hpp"
#include "core/command_registry.hpp"
#include "core/settings.hpp"
#include "yeslane/verified_requests.hpp"

namespace brindle {

// {request, events} of the service's reply to GET inbox/{id}: its request only when that has
// the asked id and matches its own content hash; events null when the reply has none.
std::expected<nlohmann::json, std::string> read_opened_request(const nlohmann::json& reply,
                                                               const std::string& id);

// A request as the page gets it. The page reads numbers into doubles, so each integer that a
// double cannot hold exactly comes as the text of its digits: the person reads every digit that
// the hash covers.
nlohmann::json with_wide_integers_as_text(nlohmann::json request);

// {request, events}: the request once its id and content hash check out, kept for the answer;
// the page gets it with its wide integers as text.
Task<std::expected<nlohmann::json, std::string>> open_request(const ServiceAccess& access,
                                                              Settings settings,
                                                              VerifiedRequests& verified,
                                                              std::string id);

// The person's answer to one request, as the page sends it.
struct AskedDecision {
  std::string id;
  std::string choice;
  std::string comment;
  bool confirmed = false;
};

// Signs the answer against the kept copy of the request and posts it; the service's reply.
// The kept copy is forgotten only once the service took the decision.
Task<std::expected<nlohmann::json, std::string>> decide_request(const ServiceAccess& access,
                                                                Settings settings,
                                                                VerifiedRequests& verified,
                                                                AskedDecision asked,
                                                                std::uint64_t now);

Task<CommandResult> yeslane_inbox(CommandContext call);
Task<CommandResult> yeslane_feed(CommandContext call);
Task<CommandResult> yeslane_request(CommandContext call);
Task<CommandResult> yeslane_decide(CommandContext call);

}  // namespace brindle
