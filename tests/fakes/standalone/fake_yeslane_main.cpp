// The fake approvals service as a program of its own: prints its address (the approvals server
// address to use, http://127.0.0.1:<port>) on its first line of output, then serves until it is
// interrupted or terminated. Any bearer token passes. For the tests that drive it:
//   POST /__fake/requests   {fields of a request}: adds a pending request, answers {id}
//   POST /__fake/versions   {id, versions: [{fields, delay_ms}]}: the next fetches of the
//                           request get these versions in turn, each the request with the hashed
//                           members of its fields, the same id and its own content hash, answered
//                           after delay_ms (0 when not given); answers {content_hashes}, one per
//                           version. A decision may sign any version served.
//   GET  /__fake/decisions  the decisions it took, each {request, decision, content_hash}, where
//                           content_hash is that of the version whose signature verified
//   POST /__fake/expire     {id}: the pending request expires
//   POST /__fake/withdraw   {id}: its source withdraws the pending request
// A request posted, expired or withdrawn shows in the feed at once, as the service's would.
//
//   brindle-fake-yeslane
//   brindle-fake-yeslane --sign-in <data folder> <org> <access token>
// The second form stores an organisation sign-in with that access token in the data folder,
// sealed with the desktop keyring's vault key, as the application would after signing in; so a
// test can reach the approvals service without an identity service in front of it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/credential_files.hpp"
#include "core/unix_time.hpp"
#include "fakes/fake_yeslane.hpp"
#include "fakes/standalone/stop_signals.hpp"
#include "platform/libsecret_store.hpp"

namespace {

using brindle::fakes::FakeResponse;
using brindle::fakes::RecordedRequest;

int sign_in(const std::string& data_folder, const std::string& org, const std::string& token) {
  brindle::LibsecretStore keyring;
  brindle::Vault vault{keyring};
  brindle::CredentialCache cache;
  brindle::QuibbCredential credential{token, std::nullopt, brindle::unix_now() + 24 * 3600};
  auto saved = brindle::save_credential({data_folder, vault, cache}, org, credential);
  if (!saved) {
    std::fprintf(stderr, "cannot store the sign-in: %s\n", saved.error().c_str());
    return 1;
  }
  return 0;
}

// The id and versions of a POST /__fake/versions.
std::optional<std::pair<std::string, std::vector<brindle::fakes::FakeYeslaneVersion>>>
read_versions(const std::string& body) {
  auto asked = nlohmann::json::parse(body, nullptr, false);
  if (!asked.is_object() || !asked.contains("id") || !asked["id"].is_string() ||
      !asked.contains("versions") || !asked["versions"].is_array()) {
    return std::nullopt;
  }
  std::vector<brindle::fakes::FakeYeslaneVersion> versions;
  for (const auto& version : asked["versions"]) {
    if (!version.is_object() || !version.contains("fields") || !version["fields"].is_object())
      return std::nullopt;
    auto delay = version.value("delay_ms", nlohmann::json(0U));
    if (!delay.is_number_unsigned()) return std::nullopt;
    versions.push_back({version["fields"], std::chrono::milliseconds(delay.get<std::uint64_t>())});
  }
  return std::pair{asked["id"].get<std::string>(), std::move(versions)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--sign-in")
    return sign_in(argv[2], argv[3], argv[4]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--sign-in <data folder> <org> <access token>]\n", argv[0]);
    return 2;
  }

  sigset_t stop = brindle::fakes::block_stop_signals();

  brindle::fakes::FakeHttpServer server;
  brindle::fakes::FakeYeslane yeslane(server);
  server.route("POST", "/__fake/requests", [&yeslane](const RecordedRequest& request) {
    auto fields = nlohmann::json::parse(request.body, nullptr, false);
    if (!fields.is_object()) return FakeResponse::json(400, R"({"message":"an object"})");
    return FakeResponse::json(200, nlohmann::json{{"id", yeslane.add_request(fields)}}.dump());
  });
  server.route("POST", "/__fake/versions", [&yeslane](const RecordedRequest& request) {
    auto asked = read_versions(request.body);
    if (!asked) {
      return FakeResponse::json(400, R"({"message":"{id, versions: [{fields, delay_ms}]}"})");
    }
    auto hashes = yeslane.queue_versions(asked->first, std::move(asked->second));
    if (!hashes) return FakeResponse::json(404, R"({"message":"no such request"})");
    return FakeResponse::json(200, nlohmann::json{{"content_hashes", *hashes}}.dump());
  });
  server.route("GET", "/__fake/decisions", [&yeslane](const RecordedRequest&) {
    return FakeResponse::json(200, nlohmann::json(yeslane.decisions()).dump());
  });
  for (auto [path, status] :
       {std::pair{"/__fake/expire", "expired"}, std::pair{"/__fake/withdraw", "withdrawn"}}) {
    server.route("POST", path, [&yeslane, status](const RecordedRequest& request) {
      auto fields = nlohmann::json::parse(request.body, nullptr, false);
      bool named = fields.is_object() && fields.contains("id") && fields["id"].is_string();
      std::string id = named ? fields["id"].get<std::string>() : "";
      if (!yeslane.end_request(id, status)) {
        return FakeResponse::json(404, R"({"message":"no such pending request"})");
      }
      return FakeResponse::json(200, nlohmann::json{{"id", id}, {"status", status}}.dump());
    });
  }
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);

  brindle::fakes::wait_for_stop(stop);
  return 0;
}
