/*
 * Lists the waiting requests, follows the feed, opens one request and answers it. Opening
 * recomputes the request's content hash, keeps the checked copy in VerifiedRequests and hands the
 * page a version with wide integers as text. Answering finds that copy by id and content hash,
 * signs it with the device key and posts the result, so a request has to be opened before it can
 * be answered. Failures of these steps travel as text in std::expected until a command turns them
 * into its error Answer.
 */
#include "yeslane/request_commands.hpp"

#include "core/bounded_json.hpp"
#include "core/text_cleanup.hpp"
#include "core/try.hpp"
#include "core/unix_time.hpp"
#include "yeslane/canonical_json.hpp"
#include "yeslane/decision.hpp"
#include "yeslane/device.hpp"
#include "yeslane/inbox_reply.hpp"
#include "yeslane/yeslane_access.hpp"
#include "yeslane/yeslane_client.hpp"

namespace brindle {
namespace {

using nlohmann::json;

// A command's reply from a call's outcome: the service's JSON, or the failure's text.
CommandResult reply_of(const std::expected<json, std::string>& result) {
  if (!result) return std::unexpected(Answer(result.error()));
  return Answer(*result);
}

// Passes the service's JSON on without a check of its own, so wide integers stay numbers here. A
// successful reply that does not read as JSON arrives as null.
Task<CommandResult> make_call(CommandContext call, YeslaneCall request) {
  BRINDLE_CO_TRY(access, yeslane_access(call));
  auto answer = co_await yeslane_call(access->service, access->settings, std::move(request));
  if (!answer) co_return std::unexpected(Answer(answer.error().message));
  co_return Answer(*std::move(answer));
}

// The decision for the kept request, signed with the device key, which is released at once.
std::expected<Decision, std::string> signed_decision(const Device& device,
                                                     const std::string& device_id,
                                                     const json& request,
                                                     const AskedDecision& asked,
                                                     std::uint64_t now) {
  // The key holder is a local, so it lives through sign_decision and ends with this function, on
  // failure as well.
  auto key = device_signing_key(device.seed);
  if (!key) return std::unexpected(key.error());
  return sign_decision(request, asked.id, asked.choice, trim(asked.comment), device_id,
                       asked.confirmed, key->get(), now);
}

// Every integer up to this reads into a double of its own.
constexpr std::uint64_t kLargestExact = (std::uint64_t{1} << 53) - 1;

// The unsigned test comes first because is_number_integer() is true for unsigned values too, and
// one above the int64 range would turn negative in the signed read. 9007199254740991 stays a
// number; 9007199254740992 counts as wide, since 9007199254740993 would round to the same double.
bool wider_than_a_double(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > kLargestExact;
  if (!value.is_number_integer()) return false;
  auto number = value.get<std::int64_t>();
  // Compared with both bounds instead of through an absolute value, which the lowest int64 does
  // not have.
  return number > static_cast<std::int64_t>(kLargestExact) ||
         number < -static_cast<std::int64_t>(kLargestExact);
}

// Writes the wide integers of the value at `path` as text, adding the key path of each to
// `found`.
void write_wide_integers_at(json& value, json& path, json& found) {
  // `path` is one stack shared by the whole descent: each step pushes its key or index and takes
  // it off again afterwards. For {"a":[1,9007199254740993]} the second element becomes text and
  // `found` gets ["a",1].
  if (value.is_object()) {
    for (const auto& member : value.items()) {
      path.push_back(member.key());
      write_wide_integers_at(member.value(), path, found);
      // A json array has no pop_back, so the last step is erased by its index.
      path.erase(path.size() - 1);
    }
  } else if (value.is_array()) {
    for (std::size_t index = 0; index < value.size(); ++index) {
      path.push_back(index);
      write_wide_integers_at(value[index], path, found);
      path.erase(path.size() - 1);
    }
  } else if (wider_than_a_double(value)) {
    value = value.dump();
    // Adds a copy of the whole path as one element, so later pushes and erasures do not change it.
    found.push_back(path);
  }
}

// An inbox reply with its listed requests as the page gets them.
json inbox_for_the_page(json reply) {
  // The key paths are dropped here; an opened request is what carries them, as wide_integers.
  for (json& request : reply["requests"]) write_wide_integers_as_text(request);
  return reply;
}

// Follows a reply to GET inbox/{id} and notes the numbers in its request's hashed members that
// the reader holds as floats. An integer beyond 64 bits is one of them, told apart by being
// written with digits alone.
class HashedFloats : public PassingJsonEvents {
 public:
  bool number_float(number_float_t, const string_t& lexeme) {
    if (in_hashed_member()) {
      // "18446744073709551616" has no point or exponent and is noted as a wide integer; "1.5" and
      // "1e3" are noted as floats.
      bool whole = lexeme.find_first_of(".eE") == std::string::npos;
      (whole ? wide_integers_ : floats_) = true;
    }
    return true;
  }
  bool key(string_t& name) {
    // start_object has already added the slot for this level, so back() exists; the name replaces
    // that of the member before it.
    keys_.back() = name;
    return true;
  }
  bool start_object(std::size_t) { return start_level(); }
  bool start_array(std::size_t) { return start_level(); }
  bool end_object() { return end_level(); }
  bool end_array() { return end_level(); }

  // The refusal of the request's hash for its floats.
  std::string_view refusal() const {
    // A real float decides the text even when a wide integer was met as well.
    return wide_integers_ && !floats_ ? kWideIntegerRefusal : kFloatRefusal;
  }

 private:
  bool start_level() {
    keys_.emplace_back();
    return true;
  }
  bool end_level() {
    keys_.pop_back();
    return true;
  }
  // Within reply.request.<hashed member>.
  bool in_hashed_member() const {
    // Holds at any depth below the hashed member, because just the two outermost names are
    // compared. An array at the top has "" as its first key and never matches.
    return keys_.size() >= 2 && keys_[0] == "request" && is_hashed_member(keys_[1]);
  }

  std::vector<std::string> keys_;  // the member being read at each level; "" in an array
  bool wide_integers_ = false;
  bool floats_ = false;
};

// The hash's refusal as the reply's text shows it: a float, or an integer too wide to write.
std::string hash_refusal(std::string_view reply, std::string refusal) {
  // Other refusals are already exact. For this one the reply is read a second time, because the
  // parsed value no longer shows how a number was written.
  if (refusal != kFloatRefusal) return refusal;
  HashedFloats floats;
  json::sax_parse(reply, &floats);
  return std::string(floats.refusal());
}

}  // namespace

json write_wide_integers_as_text(json& value) {
  // The path starts empty, so a `value` that is itself a wide integer is reported as one empty
  // path.
  json path = json::array();
  json found = json::array();
  write_wide_integers_at(value, path, found);
  return found;
}

std::expected<json, std::string> read_opened_request(std::string_view text, const std::string& id) {
  auto reply = read_answer_json(text);
  if (!reply) return std::unexpected("Yeslane's answer cannot be read: " + reply.error());
  auto request = reply->is_object() ? reply->find("request") : reply->end();
  // The order matters: `request` is dereferenced only after the reply is known to be an object
  // that has the member.
  if (!reply->is_object() || request == reply->end() || !has_request_id(*request, id)) {
    return std::unexpected("Yeslane answered with a different request; it is not shown");
  }
  auto hash = request_content_hash(*request);
  if (!hash) return std::unexpected(hash_refusal(text, hash.error()));
  auto shown = request->find("content_hash");
  // A hash that is missing, is not text or differs is refused in the same way.
  if (shown == request->end() || !shown->is_string() || *shown != *hash) {
    return std::unexpected(
        "this request does not match its own content hash, so it is not shown and cannot be "
        "answered");
  }
  auto events = reply->find("events");
  return json{{"request", *request}, {"events", events == reply->end() ? json() : *events}};
}

Task<std::expected<json, std::string>> open_request(const ServiceAccess& access, Settings settings,
                                                    VerifiedRequests& verified, std::string id) {
  // Checked before the id becomes part of the call's path.
  if (!is_uuid_text(id)) co_return std::unexpected("bad request id");
  YeslaneCall fetch{Method::Get, "inbox/" + id, {}, std::nullopt};
  // Fetched as text, not as parsed JSON, because hash_refusal may need the numbers as they were
  // written.
  auto reply = co_await yeslane_call_text(access, std::move(settings), std::move(fetch));
  if (!reply) co_return std::unexpected(reply.error().message);
  auto opened = read_opened_request(*reply, id);
  if (!opened) co_return std::unexpected(opened.error());
  json& request = (*opened)["request"];
  // Has to come before the wide integers are rewritten: the kept copy is what gets signed, and it
  // must hold the numbers that the hash was computed over. content_hash is known to be text, as
  // read_opened_request compared it.
  verified.keep(id, request["content_hash"].get<std::string>(), request);
  (*opened)["wide_integers"] = write_wide_integers_as_text(request);
  co_return *opened;
}

Task<std::expected<json, std::string>> decide_request(const ServiceAccess& access,
                                                      Settings settings, VerifiedRequests& verified,
                                                      AskedDecision asked, std::uint64_t now) {
  // Everything up to the post is local, so a missing device, another address or organisation, an
  // unknown copy or a failed signature ends the command with nothing sent.
  auto device = load_device(access.credentials);
  if (!device) co_return std::unexpected(device.error());
  if (!*device) co_return std::unexpected("this device is not enrolled for approvals");
  auto device_id = enrolled_device_id(**device, settings.yeslane_url, settings.org);
  if (!device_id) co_return std::unexpected(device_id.error());
  // find gives a copy, so a request opened meanwhile cannot change what is signed here.
  auto request = verified.find(asked.id, asked.content_hash);
  if (!request) co_return std::unexpected(request.error());
  auto decision = signed_decision(**device, *device_id, *request, asked, now);
  if (!decision) co_return std::unexpected(decision.error());
  YeslaneCall post{Method::Post, "inbox/" + asked.id + "/decide", {}, decision_json(*decision)};
  auto reply = co_await yeslane_call(access, std::move(settings), std::move(post));
  if (!reply) co_return std::unexpected(reply.error().message);
  // After a failed post the copies stay, so the person can answer again without opening the
  // request anew.
  verified.forget(asked.id);
  co_return *reply;
}

Task<CommandResult> yeslane_inbox(CommandContext call) {
  BRINDLE_CO_TRY(access, yeslane_access(call));
  YeslaneCall inbox{Method::Get, "inbox", {{"status", "pending"}}, std::nullopt};
  // Taken as text so that read_inbox_reply can set a broken request apart; parsed as a whole, one
  // bad entry would lose the list.
  auto listed = co_await yeslane_call_text(access->service, access->settings, std::move(inbox));
  if (!listed) co_return std::unexpected(Answer(listed.error().message));
  auto reply = read_inbox_reply(*listed);
  if (!reply) co_return std::unexpected(Answer(reply.error()));
  co_return Answer(inbox_for_the_page(*std::move(reply)));
}

Task<CommandResult> yeslane_feed(CommandContext call) {
  BRINDLE_CO_TRY(after, call.args().required("after", read_u64));
  // `after` goes out as decimal digits, and valid_query_value takes at most 18 of them: a 19-digit
  // value is refused before anything is sent.
  YeslaneCall feed{Method::Get, "feed", {{"after", std::to_string(*after)}}, std::nullopt};
  co_return co_await make_call(std::move(call), std::move(feed));
}

Task<CommandResult> yeslane_request(CommandContext call) {
  BRINDLE_CO_TRY(id, call.args().required("id", read_string));
  BRINDLE_CO_TRY(verified, call.managed<VerifiedRequests>());
  BRINDLE_CO_TRY(access, yeslane_access(call));
  co_return reply_of(
      co_await open_request(access->service, access->settings, **verified, *std::move(id)));
}

Task<CommandResult> yeslane_decide(CommandContext call) {
  BRINDLE_CO_TRY(id, call.args().required("id", read_string));
  BRINDLE_CO_TRY(choice, call.args().required("choice", read_string));
  BRINDLE_CO_TRY(comment, call.args().required("comment", read_string));
  BRINDLE_CO_TRY(confirmed, call.args().required("confirmed", read_bool));
  BRINDLE_CO_TRY(content_hash, call.args().required("content_hash", read_string));
  BRINDLE_CO_TRY(verified, call.managed<VerifiedRequests>());
  BRINDLE_CO_TRY(access, yeslane_access(call));
  // Filled in the order of the struct's members. Four of them are strings, so a swapped pair would
  // still compile.
  AskedDecision asked{*std::move(id), *std::move(choice), *std::move(comment), *confirmed,
                      *std::move(content_hash)};
  // The time is read here and passed in; decide_request reads no clock itself.
  co_return reply_of(co_await decide_request(access->service, access->settings, **verified,
                                             std::move(asked), unix_now()));
}

}  // namespace brindle
