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

constexpr const char* kRequestId = "0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b";
constexpr const char* kDeviceId = "5d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kSeed = "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = brindle::read_yeslane_answer(200, brindle::fuzz::text_of(data, size));
  require(reply.has_value());
  brindle::fuzz::require_sound(*reply);
  require(brindle::fuzz::depth_of(*reply) < 128);  // deeper answers count as null
  auto opened = brindle::read_opened_request(*reply, kRequestId);
  if (!opened) {
    require(!opened.error().empty());
    return 0;
  }
  const json& request = (*opened)["request"];
  require(request["id"] == kRequestId);
  require(request["content_hash"] == *brindle::request_content_hash(request));
  brindle::fuzz::require_sound(brindle::with_wide_integers_as_text(request));

  static const auto key = *brindle::device_signing_key(kSeed);
  const json& choices = request["choices"];
  if (!choices.is_array()) return 0;
  for (const json& choice : choices) {
    if (!choice.is_object() || !choice.contains("id") || !choice["id"].is_string()) continue;
    for (bool confirmed : {false, true}) {
      auto decision = brindle::sign_decision(request, kRequestId, choice["id"].get<std::string>(),
                                             "", kDeviceId, confirmed, key.get(), 0);
      if (!decision) continue;
      require(decision->signed_at == "1970-01-01T00:00:00Z");
      require(brindle::base64_decode_exact(decision->signature, 64).has_value());
    }
  }
  return 0;
}
