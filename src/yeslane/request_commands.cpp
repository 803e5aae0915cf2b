#include "yeslane/request_commands.hpp"

#include "core/text_cleanup.hpp"
#include "core/try.hpp"
#include "core/unix_time.hpp"
#include "yeslane/canonical_json.hpp"
#include "yeslane/decision.hpp"
#include "yeslane/device.hpp"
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

// The outcome of a call with its failure as the text alone.
std::expected<json, std::string> with_failure_text(YeslaneResult result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  return *std::move(result);
}

Task<CommandResult> make_call(CommandContext call, YeslaneCall request) {
  BRINDLE_CO_TRY(access, yeslane_access(call));
  auto answer = co_await yeslane_call(access->service, access->settings, std::move(request));
  co_return reply_of(with_failure_text(std::move(answer)));
}

// The decision for the kept request, signed with the device key, which is released at once.
std::expected<Decision, std::string> signed_decision(const Device& device,
                                                     const std::string& device_id,
                                                     const json& request,
                                                     const AskedDecision& asked,
                                                     std::uint64_t now) {
  auto key = device_signing_key(device.seed);
  if (!key) return std::unexpected(key.error());
  return sign_decision(request, asked.id, asked.choice, trim(asked.comment), device_id,
                       asked.confirmed, key->get(), now);
}

// Every integer up to this reads into a double of its own.
constexpr std::uint64_t kLargestExact = (std::uint64_t{1} << 53) - 1;

bool wider_than_a_double(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > kLargestExact;
  if (!value.is_number_integer()) return false;
  auto number = value.get<std::int64_t>();
  return number > static_cast<std::int64_t>(kLargestExact) ||
         number < -static_cast<std::int64_t>(kLargestExact);
}

void write_wide_integers_as_text(json& value) {
  if (value.is_structured()) {
    for (json& element : value) write_wide_integers_as_text(element);
  } else if (wider_than_a_double(value)) {
    value = value.dump();
  }
}

// An inbox reply with its listed requests as the page gets them.
json inbox_for_the_page(json reply) {
  if (reply.is_object() && reply.contains("requests"))
    write_wide_integers_as_text(reply["requests"]);
  return reply;
}

}  // namespace

json with_wide_integers_as_text(json request) {
  write_wide_integers_as_text(request);
  return request;
}

std::expected<json, std::string> read_opened_request(const json& reply, const std::string& id) {
  auto request = reply.is_object() ? reply.find("request") : reply.end();
  if (!reply.is_object() || request == reply.end() || !has_request_id(*request, id)) {
    return std::unexpected("Yeslane answered with a different request; it is not shown");
  }
  auto hash = request_content_hash(*request);
  if (!hash) return std::unexpected(hash.error());
  auto shown = request->find("content_hash");
  if (shown == request->end() || !shown->is_string() || *shown != *hash) {
    return std::unexpected(
        "this request does not match its own content hash, so it is not shown and cannot be "
        "answered");
  }
  auto events = reply.find("events");
  return json{{"request", *request}, {"events", events == reply.end() ? json() : *events}};
}

Task<std::expected<json, std::string>> open_request(const ServiceAccess& access, Settings settings,
                                                    VerifiedRequests& verified, std::string id) {
  if (!is_uuid_text(id)) co_return std::unexpected("bad request id");
  YeslaneCall fetch{Method::Get, "inbox/" + id, {}, std::nullopt};
  auto reply = co_await yeslane_call(access, std::move(settings), std::move(fetch));
  if (!reply) co_return std::unexpected(reply.error().message);
  auto opened = read_opened_request(*reply, id);
  if (!opened) co_return std::unexpected(opened.error());
  json& request = (*opened)["request"];
  verified.keep(id, request);
  request = with_wide_integers_as_text(std::move(request));
  co_return *opened;
}

Task<std::expected<json, std::string>> decide_request(const ServiceAccess& access,
                                                      Settings settings, VerifiedRequests& verified,
                                                      AskedDecision asked, std::uint64_t now) {
  auto device = load_device(access.credentials);
  if (!device) co_return std::unexpected(device.error());
  if (!*device) co_return std::unexpected("this device is not enrolled for approvals");
  auto device_id = enrolled_device_id(**device, settings.yeslane_url, settings.org);
  if (!device_id) co_return std::unexpected(device_id.error());
  auto request = verified.find(asked.id);
  if (!request) co_return std::unexpected("open the request before answering it");
  auto decision = signed_decision(**device, *device_id, *request, asked, now);
  if (!decision) co_return std::unexpected(decision.error());
  YeslaneCall post{Method::Post, "inbox/" + asked.id + "/decide", {}, decision_json(*decision)};
  auto reply = co_await yeslane_call(access, std::move(settings), std::move(post));
  if (!reply) co_return std::unexpected(reply.error().message);
  verified.forget(asked.id);
  co_return *reply;
}

Task<CommandResult> yeslane_inbox(CommandContext call) {
  BRINDLE_CO_TRY(access, yeslane_access(call));
  YeslaneCall inbox{Method::Get, "inbox", {{"status", "pending"}}, std::nullopt};
  auto listed = co_await yeslane_call(access->service, access->settings, std::move(inbox));
  if (!listed) co_return std::unexpected(Answer(listed.error().message));
  co_return Answer(inbox_for_the_page(*std::move(listed)));
}

Task<CommandResult> yeslane_feed(CommandContext call) {
  BRINDLE_CO_TRY(after, call.args().required("after", read_u64));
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
  BRINDLE_CO_TRY(verified, call.managed<VerifiedRequests>());
  BRINDLE_CO_TRY(access, yeslane_access(call));
  AskedDecision asked{*std::move(id), *std::move(choice), *std::move(comment), *confirmed};
  co_return reply_of(co_await decide_request(access->service, access->settings, **verified,
                                             std::move(asked), unix_now()));
}

}  // namespace brindle
