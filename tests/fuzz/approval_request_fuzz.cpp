// libFuzzer target for the reading of an approval request (the service's answer to
// GET inbox/{id}) and the signing of an answer to it. Input: the answer's body.
#include "core/base64.hpp"
#include "fuzz_checks.hpp"
#include "yeslane/canonical_json.hpp"
#include "yeslane/decision.hpp"
#include "yeslane/request_commands.hpp"
#include "yeslane/yeslane_client.hpp"

namespace {

using brindle::fuzz::require;
using nlohmann::json;

// The id the reader is told to expect; an accepted answer must carry the same one.
constexpr const char* kRequestId = "0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b";
constexpr const char* kDeviceId = "5d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// A fixed seed keeps runs repeatable: the same input is signed with the same key each time.
constexpr const char* kSeed = "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=";

}  // namespace

// A refused answer needs only a message. An accepted one is checked in three stages: its id and
// content hash, its copy for the page, and a signature for each usable choice.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto opened = brindle::read_opened_request(brindle::fuzz::text_of(data, size), kRequestId);
  if (!opened) {
    require(!opened.error().empty());
    return 0;
  }
  brindle::fuzz::require_sound(*opened);
  require(brindle::fuzz::depth_of(*opened) < 128);  // deeper answers cannot be read
  const json& request = (*opened)["request"];
  require(request["id"] == kRequestId);
  // The hash is computed afresh from the request, so an answer whose stated hash differs must not
  // have been accepted.
  require(request["content_hash"] == *brindle::request_content_hash(request));
  // The rewrite changes its argument, so it works on a copy and the original stays for comparison.
  json for_the_page = request;
  json wide_integers = brindle::write_wide_integers_as_text(for_the_page);
  brindle::fuzz::require_sound(for_the_page);
  // Each path lists object keys as strings and array positions as numbers, so ["a", 2] becomes the
  // pointer /a/2. The value there must be text in the copy and an integer in the original.
  for (const json& path : wide_integers) {
    json::json_pointer pointer;
    for (const json& step : path) {
      if (step.is_string()) {
        pointer /= step.get<std::string>();
      } else {
        pointer /= step.get<std::size_t>();
      }
    }
    require(for_the_page.at(pointer).is_string() && request.at(pointer).is_number_integer());
  }

  // Static, so the key is derived once and reused for later inputs.
  static const auto key = *brindle::device_signing_key(kSeed);
  const json& choices = request["choices"];
  if (!choices.is_array()) return 0;
  for (const json& choice : choices) {
    if (!choice.is_object() || !choice.contains("id") || !choice["id"].is_string()) continue;
    // Tries each choice both unconfirmed and confirmed; a refusal to sign is accepted in either
    // case.
    for (bool confirmed : {false, true}) {
      auto decision = brindle::sign_decision(request, kRequestId, choice["id"].get<std::string>(),
                                             "", kDeviceId, confirmed, key.get(), 0);
      if (!decision) continue;
      // The time passed in is 0, which must be written as the start of the Unix epoch.
      require(decision->signed_at == "1970-01-01T00:00:00Z");
      require(brindle::base64_decode_exact(decision->signature, 64).has_value());
    }
  }
  return 0;
}
