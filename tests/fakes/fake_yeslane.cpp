/*
 * Answers the approvals API in memory for a test: signed-in calls list, fetch and decide requests,
 * enrol and revoke devices, and read a feed of events. The server hands each call to answer(),
 * which applies queued answers and sign-in checks before route() picks the endpoint. Tests change
 * the same state through the public methods. One mutex guards that state: public methods that
 * touch it take the lock, while route(), the endpoint methods and add_event() rely on their caller
 * holding it. A decision counts only if its signature covers the content hash of a version the
 * client could have seen.
 */
#include "fakes/fake_yeslane.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace brindle::fakes {
namespace {

using nlohmann::json;

// The members that go into the content hash. Their order here does not matter, since
// canonical_text sorts the names, but adding or removing one changes every hash. Members outside
// the list, such as `status` and `source_name`, can change without touching it.
const std::vector<std::string> kHashed = {"source",  "source_ref", "kind",      "title", "summary",
                                          "detail",  "facts",      "command",   "diff",  "impact",
                                          "context", "choices",    "expires_at"};

FakeResponse reply(unsigned status, const json& body) {
  return FakeResponse::json(status, body.dump());
}

FakeResponse refusal(unsigned status, const std::string& message) {
  return reply(status, {{"message", message}});
}

// Empty parts are kept: "inbox/7/decide" gives three parts, while "me/" gives "me" and "", so a
// trailing slash does not match the "me" route.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two hex digits and the terminating NUL that snprintf writes.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Base64 to exactly `size` bytes, or none.
std::optional<std::string> unbase64(const std::string& text, std::size_t size) {
  // Padded base64 comes in groups of four characters, so any other length is refused before
  // decoding.
  if (text.size() % 4 != 0 || text.empty()) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // EVP_DecodeBlock writes three bytes for each four characters and turns padding into zero bytes:
  // 44 characters give 33 bytes for a 32-byte key, and 88 give 66 for a 64-byte signature. So only
  // too few bytes fail here, the surplus is cut off below, and callers check the text length
  // themselves.
  if (written < 0 || bytes.size() < size) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

// A pending request with the hashed members of `fields` (null for those not given), `id` and its
// content hash.
json build_request(const json& fields, const std::string& id) {
  json request = json::object();
  // Each hashed name is written even when not given, because content_hash refuses a request that
  // lacks one and offers() reads `choices` without looking for it first.
  for (const auto& name : kHashed) request[name] = fields.value(name, json());
  request["id"] = id;
  request["status"] = "pending";
  request["source_name"] = fields.value("source_name", "Fake source");
  // Needs the hashed members to be in place already. A float anywhere in them leaves the hash
  // empty instead of failing.
  request["content_hash"] = FakeYeslane::content_hash(request).value_or("");
  return request;
}

// The const lookup of `choices` needs the member to exist, which build_request sees to; a null or
// other non-array value offers nothing.
bool offers(const json& request, const std::string& choice) {
  const json& choices = request["choices"];
  return choices.is_array() && std::any_of(choices.begin(), choices.end(), [&](auto& c) {
           return c.is_object() && c.value("id", "") == choice;
         });
}

// A missing member and one that is not a string both read as "", so callers handle malformed input
// and absent input in one way.
std::string text_of(const json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

bool verify_ed25519(const std::string& public_key_b64, const std::string& signature_b64,
                    const std::string& message) {
  auto public_key = unbase64(public_key_b64, 32);
  auto signature = unbase64(signature_b64, 64);
  // A 64-byte signature is exactly 88 characters of padded base64. The check is needed because
  // unbase64 would also cut a longer text down to 64 bytes.
  if (!public_key || !signature || signature_b64.size() != 88) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key->data()), 32),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  // The order matters: the null checks stop a failed allocation or key from reaching the calls
  // after them. No digest is named because Ed25519 does its own hashing and takes the whole
  // message in one call.
  return key && context &&
         EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                          64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::string fake_uuid() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  // Sets the version and variant bits of a random UUID: the high half of byte 6 becomes 4 (0xAB
  // turns into 0x4B), and the top two bits of byte 8 become 10 (0xFF turns into 0xBF).
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  // 32 hex digits, four hyphens and the terminating NUL.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

FakeYeslane::FakeYeslane(FakeHttpServer& server, std::string prefix) : prefix_(std::move(prefix)) {
  // The handler holds a bare `this`, so this object must stay alive for as long as the server may
  // still pass it requests.
  server.set_handler([this](const RecordedRequest& request) { return answer(request); });
}

// Recurses through arrays and objects, sorting member names and adding no spaces: {"b": [1, true],
// "a": null} becomes {"a":null,"b":[1,true]}. A float at any depth makes the whole result none,
// since each level passes the failure up.
std::optional<std::string> FakeYeslane::canonical_text(const json& value) {
  if (value.is_number_float()) return std::nullopt;
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto element = canonical_text(value[i]);
      if (!element) return std::nullopt;
      out += (i == 0 ? "" : ",") + *element;
    }
    return out + "]";
  }
  if (value.is_object()) {
    std::vector<std::string> names;
    for (auto it = value.begin(); it != value.end(); ++it) names.push_back(it.key());
    std::sort(names.begin(), names.end());
    std::string out = "{";
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto member = canonical_text(value.at(names[i]));
      if (!member) return std::nullopt;
      // The name goes through dump() too, so quotes and control characters in it are escaped as in
      // any string.
      out += (i == 0 ? "" : ",") + json(names[i]).dump() + ":" + *member;
    }
    return out + "}";
  }
  // nlohmann writes null, booleans, integers and strings the way the protocol does.
  return value.dump();
}

std::optional<std::string> FakeYeslane::content_hash(const json& request) {
  if (!request.is_object()) return std::nullopt;
  // The protocol version is hashed as a member of its own, `v`, which sorts after all the names in
  // kHashed.
  json hashed = {{"v", "yeslane/v1"}};
  for (const auto& name : kHashed) {
    // A null member passes and is hashed as null; only an absent one makes the hash none.
    if (!request.contains(name)) return std::nullopt;
    hashed[name] = request.at(name);
  }
  auto text = canonical_text(hashed);
  if (!text) return std::nullopt;
  return sha256_hex(*text);
}

std::string FakeYeslane::add_request(const json& fields) {
  std::string id = fake_uuid();
  json request = build_request(fields, id);
  // One lock covers all three updates, so no client can see a request that is missing from the
  // inbox order or the feed.
  std::lock_guard lock(mutex_);
  requests_[id] = request;
  // The map sorts by id, which is random, so the order of creation is kept separately for the
  // inbox.
  request_order_.push_back(id);
  add_event("created", id);
  return id;
}

std::optional<std::vector<std::string>> FakeYeslane::queue_versions(
    const std::string& id, std::vector<FakeYeslaneVersion> versions) {
  std::lock_guard lock(mutex_);
  if (!requests_.contains(id)) return std::nullopt;
  std::vector<std::string> hashes;
  for (auto& version : versions) {
    // The id is not hashed, so versions differ in hash only through their fields. The stored
    // request stays as it was.
    json request = build_request(version.fields, id);
    hashes.push_back(request["content_hash"]);
    queued_[id].push_back({std::move(request), version.delay});
  }
  return hashes;
}

void FakeYeslane::change_request(const std::string& id, const std::string& member, json value) {
  std::lock_guard lock(mutex_);
  // Throws std::out_of_range for an unknown id, as request() does. Because the hash is left alone,
  // a changed hashed member no longer matches it.
  requests_.at(id)[member] = std::move(value);
}

json FakeYeslane::request(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return requests_.at(id);
}

bool FakeYeslane::end_request(const std::string& id, const std::string& status) {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(id);
  // Only a pending request can end, so a decided or ended one keeps its status and gets no second
  // event.
  if (found == requests_.end() || found->second.value("status", "") != "pending") return false;
  found->second["status"] = status;
  add_event(status, id);
  return true;
}

// Returns a copy taken under the lock, so a test can read it while server threads go on answering.
std::vector<json> FakeYeslane::decisions() const {
  std::lock_guard lock(mutex_);
  return decisions_;
}

std::vector<FakeYeslaneDevice> FakeYeslane::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

void FakeYeslane::set_device_status(const std::string& id, const std::string& status) {
  std::lock_guard lock(mutex_);
  for (auto& device : devices_) {
    if (device.id == id) device.status = status;
  }
}

void FakeYeslane::accept_only(std::string token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

void FakeYeslane::require_enrol_code(std::string code) {
  std::lock_guard lock(mutex_);
  enrol_code_ = std::move(code);
}

void FakeYeslane::refuse_next(int count) {
  std::lock_guard lock(mutex_);
  // Sets the count instead of adding to it: a call with 2 and then one with 1 leaves one refusal.
  refusals_ = count;
}

void FakeYeslane::answer_next(FakeResponse response) {
  std::lock_guard lock(mutex_);
  // Answers queue up, so several calls serve several requests in the order they were made.
  next_answers_.push_back(std::move(response));
}

void FakeYeslane::add_event(std::string kind, const std::string& id) {
  // Events are only ever appended, so the cursor is the position counted from 1, and the size of
  // the list is the newest cursor. Removing an event would break inbox and feed cursors alike.
  auto cursor = static_cast<std::uint64_t>(events_.size() + 1);
  events_.push_back({{"cursor", cursor}, {"kind", std::move(kind)}, {"request_id", id}});
}

FakeResponse FakeYeslane::answer(const RecordedRequest& request) {
  const std::string base = prefix_ + "/api/v1/";
  std::string path = request.path();
  // Comes before the lock and the queue, so a request outside the API uses up neither a queued
  // answer nor a refusal.
  if (!path.starts_with(base)) return refusal(404, "no such endpoint");
  std::lock_guard lock(mutex_);
  // Queued answers go first: they need no sign-in and leave the count of refusals as it is.
  if (!next_answers_.empty()) {
    FakeResponse next = std::move(next_answers_.front());
    next_answers_.pop_front();
    return next;
  }
  std::string authorization = request.header("Authorization");
  if (refusals_ > 0) {
    --refusals_;
    return refusal(401, "the token has expired");
  }
  // Size 7 is "Bearer " with no token behind it. The organisation header must be there whichever
  // token is accepted.
  if (!authorization.starts_with("Bearer ") || authorization.size() == 7 ||
      (token_ && authorization != "Bearer " + *token_) || request.header("X-Quibb-Org").empty()) {
    return refusal(401, "not signed in");
  }
  // Runs with the mutex held, and the mutex is not recursive, so nothing below may call a public
  // method that locks.
  return route(request.method, split_path(path.substr(base.size())), request);
}

FakeResponse FakeYeslane::route(const std::string& method, const std::vector<std::string>& path,
                                const RecordedRequest& request) {
  json body = json::object();
  if (method == "POST") {
    // An exact comparison: a type with a charset parameter is refused as well.
    if (request.header("Content-Type") != "application/json") {
      return refusal(415, "a JSON body is expected");
    }
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an object and
    // so gets the 400 below. An empty body ends the same way, even for a revoke.
    body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return refusal(400, "the body is not a JSON object");
  }
  std::string query_after;
  for (const auto& [name, value] : request.query_form()) {
    if (name == "after") query_after = value;
  }
  if (method == "GET" && path == std::vector<std::string>{"me"}) {
    return reply(200, {{"user", "fake"}});
  }
  if (method == "GET" && path == std::vector<std::string>{"devices"}) {
    json listed = json::array();
    for (const auto& device : devices_) {
      listed.push_back({{"id", device.id},
                        {"name", device.name},
                        {"platform", device.platform},
                        {"status", device.status}});
    }
    return reply(200, {{"devices", listed}});
  }
  if (method == "POST" && path == std::vector<std::string>{"devices"}) return enrol(body);
  if (method == "POST" && path.size() == 3 && path[0] == "devices" && path[2] == "revoke") {
    return revoke(path[1]);
  }
  if (method == "GET" && path == std::vector<std::string>{"inbox"}) {
    json pending = json::array();
    for (const auto& id : request_order_) {
      if (requests_.at(id).value("status", "") == "pending") pending.push_back(requests_.at(id));
    }
    // The cursor is that of the newest event, so a client that reads the feed from it gets just
    // what happened after this listing.
    return reply(200, {{"requests", pending}, {"cursor", events_.size()}});
  }
  if (method == "GET" && path.size() == 2 && path[0] == "inbox") return fetch(path[1]);
  if (method == "POST" && path.size() == 3 && path[0] == "inbox" && path[2] == "decide") {
    return decide(path[1], body);
  }
  if (method == "GET" && path == std::vector<std::string>{"feed"}) return feed(query_after);
  return refusal(404, "no such endpoint");
}

FakeResponse FakeYeslane::enrol(const json& body) {
  std::string code = text_of(body, "enrol_code");
  if (enrol_code_ && code != *enrol_code_) return refusal(403, "that enrol code is not valid");
  std::string public_key = text_of(body, "public_key");
  // 32 bytes are exactly 44 characters of padded base64; unbase64 alone would let longer texts
  // through.
  if (!unbase64(public_key, 32) || public_key.size() != 44) {
    return reply(422, {{"message", "a public key is 32 bytes"}, {"error", "bad_key"}});
  }
  FakeYeslaneDevice device{fake_uuid(), text_of(body, "name"), text_of(body, "platform"),
                           public_key, "trusted"};
  devices_.push_back(device);
  return reply(201, {{"device", {{"id", device.id}, {"status", device.status}}}});
}

FakeResponse FakeYeslane::revoke(const std::string& id) {
  for (auto& device : devices_) {
    if (device.id != id) continue;
    // The device stays listed with its new status, and decide() then refuses it. Revoking it again
    // gives the same answer.
    device.status = "revoked";
    return reply(200, {{"device", {{"id", device.id}, {"status", device.status}}}});
  }
  return refusal(404, "no such device");
}

FakeResponse FakeYeslane::fetch(const std::string& id) {
  auto found = requests_.find(id);
  if (found == requests_.end()) return refusal(404, "no such request");
  json own_events = json::array();
  for (const auto& event : events_) {
    if (event["request_id"] == id) own_events.push_back(event);
  }
  auto& queued = queued_[id];
  if (queued.empty()) return reply(200, {{"request", found->second}, {"events", own_events}});
  QueuedVersion version = std::move(queued.front());
  queued.pop_front();
  // Kept from the moment it is served, so that decide() can accept a signature over this version
  // after a later fetch has shown another.
  served_[id].push_back(version.request);
  FakeResponse answer = reply(200, {{"request", version.request}, {"events", own_events}});
  // Only noted here. The server waits after this handler has returned and released the mutex, so a
  // slow fetch does not hold up other requests.
  answer.delay = version.delay;
  return answer;
}

// Checks run from the request to the device, the choice and then the signature, and the first
// failure decides the answer. Nothing is recorded until all of them pass.
FakeResponse FakeYeslane::decide(const std::string& id, const json& body) {
  auto found = requests_.find(id);
  if (found == requests_.end()) return refusal(404, "no such request");
  json& request = found->second;
  if (request.value("status", "") != "pending") return refusal(409, "already answered");
  std::string device_id = text_of(body, "device_id");
  auto device = std::find_if(devices_.begin(), devices_.end(),
                             [&](const auto& listed) { return listed.id == device_id; });
  if (device == devices_.end() || device->status != "trusted") {
    return refusal(403, "this device may not answer");
  }
  std::string choice = text_of(body, "choice");
  // The stored request comes first, then the versions served. The pointers stay valid because the
  // lock is held and nothing is added to either container meanwhile.
  std::vector<const json*> versions = {&request};
  for (const json& served : served_[id]) versions.push_back(&served);
  if (std::none_of(versions.begin(), versions.end(),
                   [&](const json* version) { return offers(*version, choice); })) {
    return refusal(422, "no such choice");
  }
  auto verifies = [&](const json* version) {
    // The signed text is six lines joined by newlines, with none at the end: protocol version,
    // request id, content hash, choice, signing time and device id. A client must build the same
    // bytes.
    std::string message = "yeslane/v1\n" + id + "\n" + version->value("content_hash", "") + "\n" +
                          choice + "\n" + text_of(body, "signed_at") + "\n" + device_id;
    // The version must offer the choice itself: a choice from one version does not count when
    // signed with the hash of another.
    return offers(*version, choice) &&
           verify_ed25519(device->public_key, text_of(body, "signature"), message);
  };
  auto signed_version = std::find_if(versions.begin(), versions.end(), verifies);
  if (signed_version == versions.end()) {
    return reply(403, {{"message", "the signature does not verify"}, {"error", "bad_signature"}});
  }
  request["status"] = "decided";
  // Logs the hash of the version that was signed, which may differ from the one in the stored
  // request.
  decisions_.push_back({{"request", id},
                        {"decision", body},
                        {"content_hash", (*signed_version)->value("content_hash", "")}});
  add_event("decided", id);
  return reply(200, {{"id", id}, {"status", "decided"}});
}

FakeResponse FakeYeslane::feed(const std::string& after) const {
  std::uint64_t cursor = after.empty() ? 0 : std::stoull(after);
  json listed = json::array();
  for (const auto& event : events_) {
    if (event["cursor"].get<std::uint64_t>() > cursor) listed.push_back(event);
  }
  // The cursor does not go back: with three events, after=2 lists the third and answers 3, while
  // after=9 lists nothing and answers 9.
  return reply(200,
               {{"cursor", std::max<std::uint64_t>(cursor, events_.size())}, {"events", listed}});
}

}  // namespace brindle::fakes
