/*
 * Answers the API-key and settings routes from records held in memory. serve matches the path,
 * first against the person's own collection and then against the organisation's, and picks a
 * handler by method; it holds the mutex while the handler runs, so the handlers take no lock
 * themselves. Keys are appended by add and not removed: revoking clears is_active, which keeps id
 * i at index i - 1. The manager flag, worked out once in the constructor, guards the
 * organisation's routes and changes to the settings.
 */
#include "fakes/fake_keys.hpp"

#include <algorithm>
#include <charconv>
#include <random>
#include <string>

#include "fakes/fake_replies.hpp"

namespace brindle::fakes {
namespace {

constexpr std::size_t kLongestName = 100;
constexpr std::size_t kPrefixLength = 9;  // "vrel_" and four characters

FakeResponse reply(unsigned status, const Record& body) {
  return FakeResponse::json(status, body.dump());
}

FakeResponse refusal(unsigned status, std::string_view text) {
  return reply(status, {{"detail", text}});
}

// The body maps the field to a list holding the one message, as in {"name": ["This field may not
// be blank."]}, while refusal puts a plain string under "detail".
FakeResponse field_refusal(std::string_view field, std::string_view text) {
  return reply(400, {{std::string(field), {text}}});
}

FakeResponse no_permission() {
  return refusal(403, "You do not have permission to perform this action.");
}

// The id of "<collection>{id}/"; none for another path.
std::optional<long> member_id(std::string_view path, std::string_view collection) {
  if (!path.starts_with(collection) || !path.ends_with('/')) return std::nullopt;
  // For the bare collection the length wraps round below zero, but substr clamps it and the digits
  // come out empty, which is refused below.
  std::string_view digits = path.substr(collection.size(), path.size() - collection.size() - 1);
  long id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // from_chars stops at the first non-digit and accepts a minus sign, so "12x" fails on end and
  // "-3" on the lower bound; a number too large for long fails on error.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || id < 1)
    return std::nullopt;
  return id;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
// once against the length limit.
std::size_t code_points(std::string_view text) {
  return std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// A key of the personal key's form, never the same twice.
std::string new_key_text() {
  static std::mt19937_64 random{std::random_device{}()};
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text = "vrel_";
  for (int i = 0; i < 32; ++i) text += kDigits[random() % kDigits.size()];
  return text;
}

Record owner_of(const Record& person) {
  return {{"email", person["email"]}, {"username", person["username"]}};
}

std::string prefix_of(const std::string& key_text) { return key_text.substr(0, kPrefixLength); }

// A key as the lists show it: active, unused, of no narrower scope and with no permissions yet.
Record key_record(std::string name, std::string kind, Record owner, std::string created_at,
                  const std::string& key_text = new_key_text()) {
  // The default argument draws a fresh text at each call, so the seeded keys get prefixes of their
  // own while their full texts are dropped.
  return {{"name", std::move(name)},
          {"key_prefix", prefix_of(key_text)},
          {"kind", std::move(kind)},
          {"owner", std::move(owner)},
          {"scope", "all"},
          {"read_only", false},
          {"permissions", Record::array()},
          {"is_active", true},
          {"created_at", std::move(created_at)},
          {"last_used_at", nullptr}};
}

}  // namespace

FakeKeys::FakeKeys(const DemoOrg& org, std::chrono::sys_seconds now)
    : me_(org.me),
      manager_(std::ranges::find(org.me["quibb_permissions"], Record("vrel:manage")) !=
               org.me["quibb_permissions"].end()) {
  using std::chrono::days;
  // The organisation must have at least two people, or at(1) throws.
  Record mine = owner_of(me_), theirs = owner_of(org.people.at(1));
  auto scripts = key_record("Laptop scripts", "personal", mine, iso_time(now - days(30)));
  scripts["permissions"] = {"vrel:access"};
  scripts["last_used_at"] = iso_time(now - days(2));
  add(scripts);
  auto old = key_record("Old CI", "personal", mine, iso_time(now - days(90)));
  old["permissions"] = {"vrel:access", "vrel:manage"};
  old["is_active"] = false;
  add(old);
  auto report = key_record("Weekly report", "personal", theirs, iso_time(now - days(10)));
  report["permissions"] = {"vrel:access"};
  report["scope"] = "HBR";
  report["read_only"] = true;
  add(report);
  add(key_record("Deploy hook", "workspace", nullptr, iso_time(now - days(60))));
}

// The reference points into the vector, so use it before the next add.
Record& FakeKeys::add(Record key) {
  key["id"] = static_cast<long>(keys_.size()) + 1;
  return keys_.emplace_back(std::move(key));
}

std::optional<FakeResponse> FakeKeys::serve(const RecordedRequest& request,
                                            std::string_view api_path) {
  constexpr std::string_view kMine = "/api/auth/my-api-keys/";
  constexpr std::string_view kAll = "/api/auth/api-keys/";
  constexpr std::string_view kSettings = "/api/tenant/settings/";
  const std::string& method = request.method;
  std::lock_guard lock(mutex_);
  for (bool organisation : {false, true}) {
    std::string_view collection = organisation ? kAll : kMine;
    if (api_path == collection) {
      if (method == "GET") return list(organisation);
      if (method == "POST") return make(request, organisation);
      return refusal(405, "Method \"" + method + "\" not allowed.");
    }
    if (auto id = member_id(api_path, collection)) {
      if (method == "DELETE") return revoke(*id, organisation);
      return refusal(405, "Method \"" + method + "\" not allowed.");
    }
  }
  if (api_path == kSettings) {
    if (method == "GET") return reply(200, settings_);
    if (method == "PATCH") return set_settings(request);
    return refusal(405, "Method \"" + method + "\" not allowed.");
  }
  return std::nullopt;
}

FakeResponse FakeKeys::list(bool organisation) const {
  if (organisation && !manager_) return no_permission();
  Record listed = Record::array();
  for (const auto& key : keys_) {
    // The kind is tested first because a workspace key's owner is null and has no email to look
    // up.
    if (organisation || (key["kind"] == "personal" && key["owner"]["email"] == me_["email"]))
      listed.push_back(key);
  }
  return reply(200, listed);
}

FakeResponse FakeKeys::make(const RecordedRequest& request, bool workspace) {
  if (workspace && !manager_) return no_permission();
  // With exceptions off, malformed JSON parses to a discarded value, which is not an object and so
  // gets the 400.
  Record body = Record::parse(request.body, nullptr, false);
  if (!body.is_object()) return refusal(400, "Expected a JSON object.");
  // This lookup inserts a missing name as null, so it is refused as blank, just like a name that
  // is not a string.
  const Record& given = body["name"];
  std::string name = given.is_string() ? trimmed(given.get<std::string>()) : "";
  if (name.empty()) return field_refusal("name", "This field may not be blank.");
  if (code_points(name) > kLongestName)
    return field_refusal("name", "Ensure this field has no more than 100 characters.");
  const Record read_only = body.value("read_only", Record(false));
  if (!read_only.is_boolean()) return field_refusal("read_only", "Must be a valid boolean.");
  // A workspace key ignores the permissions sent and stores an empty list.
  Record permissions = workspace ? Record::array() : body.value("permissions", Record::array());
  if (!permissions.is_array()) return field_refusal("permissions", "Expected a list of items.");
  for (const auto& permission : permissions) {
    if (permission != "vrel:access" && permission != "vrel:manage")
      return field_refusal("permissions", "Not a known permission.");
    // Without this check a person could gain the permission by making a key that has it.
    if (permission == "vrel:manage" && !manager_) return no_permission();
  }
  std::string text = new_key_text();
  Record key = key_record(
      std::move(name), workspace ? "workspace" : "personal",
      workspace ? Record(nullptr) : owner_of(me_),
      iso_time(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())), text);
  key["read_only"] = read_only;
  key["permissions"] = permissions;
  // A copy, not a reference: the full text goes into this one answer and must not reach the stored
  // record, which the lists return.
  Record made = add(std::move(key));
  made["key"] = text;
  return reply(201, made);
}

FakeResponse FakeKeys::revoke(long id, bool organisation) {
  if (organisation && !manager_) return no_permission();
  // member_id has already refused ids below 1, so only the upper bound is left to check.
  if (id > static_cast<long>(keys_.size())) return refusal(404, "Not found.");
  Record& key = keys_[id - 1];
  bool own = key["kind"] == "personal" && key["owner"]["email"] == me_["email"];
  // Another person's key gets the same answer as an unknown id.
  if (!organisation && !own) return refusal(404, "Not found.");
  // The key stays listed, and revoking it again answers 204 once more.
  key["is_active"] = false;
  return FakeResponse{.status = 204};
}

FakeResponse FakeKeys::set_settings(const RecordedRequest& request) {
  if (!manager_) return no_permission();
  Record body = Record::parse(request.body, nullptr, false);
  if (!body.is_object()) return refusal(400, "Expected a JSON object.");
  // Other fields are ignored, and a body without this one answers the unchanged settings.
  if (body.contains("agent_work_all_projects")) {
    if (!body["agent_work_all_projects"].is_boolean())
      return field_refusal("agent_work_all_projects", "Must be a valid boolean.");
    settings_["agent_work_all_projects"] = body["agent_work_all_projects"];
  }
  return reply(200, settings_);
}

}  // namespace brindle::fakes
