// libFuzzer target for the reading of the inbox, one request at a time (the service's answer
// to GET inbox). Input: the answer's body.
#include "fuzz_checks.hpp"
#include "yeslane/inbox_reply.hpp"
#include "yeslane/yeslane_client.hpp"

namespace {

using brindle::fuzz::require;
using nlohmann::json;

bool lists_requests(const std::expected<json, std::string>& reply) {
  return reply && reply->is_object() && reply->contains("requests") &&
         (*reply)["requests"].is_array();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = brindle::fuzz::text_of(data, size);
  auto read = brindle::read_inbox_reply(text);
  auto whole = brindle::read_answer_json(text);
  if (!read) {
    require(!lists_requests(whole) && !read.error().empty());
    return 0;
  }
  brindle::fuzz::require_sound(*read);
  require((*read)["requests"].is_array() && (*read)["unreadable"].is_array());
  for (const json& unreadable : (*read)["unreadable"]) {
    require(unreadable["id"].is_null() || unreadable["id"].is_string());
    require(unreadable["reason"].is_string() && !unreadable["reason"].empty());
  }
  if (lists_requests(whole)) {
    // A reply that reads whole reads the same one request at a time.
    json expected = *whole;
    expected["unreadable"] = json::array();
    require(*read == expected);
  }
  return 0;
}
