#pragma once
// The service's reply to GET inbox, read one request at a time: a request that cannot be read is
// listed with its reason and never hides the others.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle {

// The reply with `requests` holding the requests that read as JSON, in order, and `unreadable`
// an {id, reason} for each one that did not, in order; its id is null when no id that reads as a
// text can be found in it. Fails with what is wrong when the reply holds no list of requests or
// cannot be read outside it.
std::expected<nlohmann::json, std::string> read_inbox_reply(std::string_view text);

}  // namespace brindle
