#pragma once
// The approvals service on a fake server, under {prefix}/api/v1/: devices that enrol (with an
// enrol code when one is set) and revoke, an inbox of requests whose content hash it computes
// itself, a feed with cursors, and decisions it takes only when their Ed25519 signature
// verifies under the enrolled device's public key. It shares no code with the application, so
// a byte the two disagree on fails the tests.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/http_server.hpp"

namespace brindle::fakes {

struct FakeYeslaneDevice {
  std::string id;
  std::string name;
  std::string platform;
  std::string public_key;  // base64, as enrolled
  std::string status;      // "pending", "trusted" or "revoked"
};

// One version of a request that a fetch of its id gets: the hashed members of `fields`, served
// after `delay`.
struct FakeYeslaneVersion {
  nlohmann::json fields;
  std::chrono::milliseconds delay{0};
};

class FakeYeslane {
 public:
  // Takes every request of `server` that no route takes.
  explicit FakeYeslane(FakeHttpServer& server, std::string prefix = "");

  // The canonical text and content hash of a request, by the fake's own rules; the hash is
  // none when the request lacks a member or holds a float.
  static std::optional<std::string> canonical_text(const nlohmann::json& value);
  static std::optional<std::string> content_hash(const nlohmann::json& request);

  // A pending request with the hashed members of `fields` (null for those not given), an id
  // and its content hash; returns the id.
  std::string add_request(const nlohmann::json& fields);
  // Replaces a member of a stored request as it is served, leaving its content hash alone.
  void change_request(const std::string& id, const std::string& member, nlohmann::json value);
  nlohmann::json request(const std::string& id) const;
  // The next fetches of request `id` get these versions in turn, each built as add_request builds
  // a request, with the same id and its own content hash; later fetches get the stored request.
  // A decision may sign any version that was served. The content hash of each version; none
  // when no request has that id.
  std::optional<std::vector<std::string>> queue_versions(const std::string& id,
                                                         std::vector<FakeYeslaneVersion> versions);
  // Ends a pending request with `status` ("expired" or "withdrawn") and a feed event of that
  // kind; false when no pending request has that id.
  bool end_request(const std::string& id, const std::string& status);

  // The decisions it took, each {request, decision, content_hash}: the content hash of the
  // version whose signature verified.
  std::vector<nlohmann::json> decisions() const;
  std::vector<FakeYeslaneDevice> devices() const;
  void set_device_status(const std::string& id, const std::string& status);

  // The bearer token it accepts; any token while none is set.
  void accept_only(std::string token);
  // The enrol code a new device must bring to be trusted at once; without one it waits.
  void require_enrol_code(std::string code);
  // The next `count` requests are refused with 401.
  void refuse_next(int count);
  // The next request gets this answer in place of its own.
  void answer_next(FakeResponse response);

 private:
  FakeResponse answer(const RecordedRequest& request);
  FakeResponse route(const std::string& method, const std::vector<std::string>& path,
                     const RecordedRequest& request);
  FakeResponse enrol(const nlohmann::json& body);
  FakeResponse revoke(const std::string& id);
  FakeResponse fetch(const std::string& id);
  FakeResponse decide(const std::string& id, const nlohmann::json& body);
  FakeResponse feed(const std::string& after) const;
  void add_event(std::string kind, const std::string& id);

  std::string prefix_;
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
  std::optional<std::string> enrol_code_;
  int refusals_ = 0;
  std::deque<FakeResponse> next_answers_;
  std::map<std::string, nlohmann::json> requests_;
  struct QueuedVersion {
    nlohmann::json request;
    std::chrono::milliseconds delay;
  };
  std::map<std::string, std::deque<QueuedVersion>> queued_;
  std::map<std::string, std::vector<nlohmann::json>> served_;  // queued versions once fetched
  std::vector<std::string> request_order_;
  std::vector<FakeYeslaneDevice> devices_;
  std::vector<nlohmann::json> decisions_;
  std::vector<nlohmann::json> events_;  // each with its cursor
};

// Whether `signature_b64` is the Ed25519 signature of `message` under the public key, both in
// standard base64.
bool verify_ed25519(const std::string& public_key_b64, const std::string& signature_b64,
                    const std::string& message);

// A lower-case UUID text (version 4).
std::string fake_uuid();

}  // namespace brindle::fakes
