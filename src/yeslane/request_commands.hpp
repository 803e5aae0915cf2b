#pragma once
// yeslane_inbox, yeslane_feed, yeslane_request and yeslane_decide: the approval requests that
// wait for the person, shown only once they match their content hash, and the signed answers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "auth/service_access.hpp"
#include "core/command_registry.hpp"
#include "core/settings.hpp"
#include "yeslane/verified_requests.hpp"

namespace brindle {

// {request, events} of the service's reply to GET inbox/{id}, read from its text: its request
// only when that has the asked id and matches its own content hash; events null when the reply
// has none.
std::expected<nlohmann::json, std::string> read_opened_request(std::string_view reply,
                                                               const std::string& id);

// Makes a request as the page gets it. The page reads numbers into doubles, so each integer that
// a double cannot hold exactly becomes the text of its digits: the person reads every digit that
// the hash covers. Gives the key path of each such integer in the order met, its member names
// and array indexes from `value` down.
nlohmann::json write_wide_integers_as_text(nlohmann::json& value);

// {request, events, wide_integers}: the request once its id and content hash check out, kept for
// the answer under its content hash; the page gets it with its wide integers as text.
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
  std::string content_hash;  // of the copy the page draws
};

// Signs the answer against the kept copy of the request with the asked content hash and posts
// it; the service's reply. The kept copies are forgotten only once the service took the decision.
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
