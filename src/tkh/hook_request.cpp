/*
 * Carries one call to TKH from check to answer. hook_request checks the method and the parameters
 * once, before anything is sent, then runs attempts until one ends in something other than
 * window-not-ready or the patience runs out. An attempt queues one request and races its answer
 * against a timer. Whatever goes wrong comes back as a HookError whose kind tells the cases apart:
 * refused here, not connected, timed out, or an error text from TKH sorted by its leading word.
 */
#include "tkh/hook_request.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/org_slug.hpp"
#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEmailLimit = 255;  // characters; an address must stay below it
constexpr std::size_t kNameLimit = 200;
constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
constexpr std::chrono::milliseconds kShortestTimeout{1'000};
constexpr std::chrono::milliseconds kLongestTimeout{120'000};

HookError refused(std::string message) {
  return hook_error(HookErrorKind::Refused, std::move(message));
}

bool is_one_address(std::string_view email) {
  // Something must stand on both sides of a single @: "a@b" passes, while "@b", "a@" and "a@b@c"
  // fail. White space and length are checked by check_approver.
  auto at = email.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < email.size() &&
         email.find('@', at + 1) == std::string_view::npos;
}

// What may go out, before anything is sent.
std::expected<void, HookError> check_call(std::string_view method, const nlohmann::json& params) {
  if (std::ranges::find(kHookMethods, method) == kHookMethods.end())
    return std::unexpected(
        refused("this app does not call " + std::string(method) + " over the TKH hook"));
  // Null passes here because hook_request turns it into {} before the first attempt.
  if (!params.is_object() && !params.is_null())
    return std::unexpected(refused("params must be an object"));
  // The approver is optional: agent.new without one passes, and one that is present must be
  // complete.
  if (method == "agent.new" && params.is_object() && params.contains("approver"))
    return check_approver(params["approver"]);
  return {};
}

// Sleeps for `duration`; raced against the answer, its end is the time-out.
Task<void> sleep_for(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  // With as_tuple a cancelled wait comes back as an error code instead of an exception, which is
  // how this ends when the answer wins the race.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

Task<HookResult> attempt(HookConnection& connection, const std::string& method,
                         const nlohmann::json& params, std::chrono::milliseconds timeout) {
  if (!connection.is_open()) co_return std::unexpected(not_connected());
  auto pending = connection.send_request(method, params);
  if (!pending && pending.error() == HookConnection::NotQueued::Full)
    co_return std::unexpected(hook_error(HookErrorKind::Failed, "TKH is not reading its requests"));
  if (!pending) co_return std::unexpected(not_connected());
  // The first side to finish cancels the other and sets the index: 0 for the answer, 1 for the
  // timer.
  auto outcome = co_await (pending->answer->wait() || sleep_for(timeout));
  if (outcome.index() == 1) {
    // Nobody waits for this id any more, so the connection is told to drop it.
    connection.forget(pending->id);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    co_return std::unexpected(
        hook_error(HookErrorKind::Timeout,
                   "TKH did not answer " + method + " within " + std::to_string(seconds) + " s"));
  }
  // The answer has two layers: the outer one is empty when the connection ended before an answer
  // came, and the inner one holds TKH's result or its error text. The outer layer must be tested
  // first.
  auto& answer = std::get<0>(outcome);
  if (!answer)
    co_return std::unexpected(hook_error(HookErrorKind::Disconnected, "TKH closed the connection"));
  if (!*answer) co_return std::unexpected(hook_error_of_answer(std::move(*answer).error()));
  co_return std::move(**answer);
}

}  // namespace

HookError not_connected() {
  return hook_error(HookErrorKind::Disconnected, "TKH is not connected");
}

std::expected<void, HookError> check_approver(const nlohmann::json& approver) {
  if (!approver.is_object())
    return std::unexpected(refused("agent.new's approver is {org, email, name}"));
  // nlohmann::json keeps its keys in byte order: the first stranger is the first in that order.
  for (const auto& [key, value] : approver.items()) {
    if (key != "org" && key != "email" && key != "name")
      return std::unexpected(refused(key + " is not an approver field"));
  }
  // A missing field and one that is not text both give null, so the checks below refuse them
  // alike.
  auto text = [&](const char* key) -> const std::string* {
    auto found = approver.find(key);
    return found != approver.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                         : nullptr;
  };
  const std::string* org = text("org");
  if (!org || !is_valid_org_slug(*org))
    return std::unexpected(refused("an approver's org is the organization's Quibb name"));
  const std::string* email = text("email");
  // The limit itself is already too long: 254 characters pass and 255 do not. For the name below,
  // exactly 200 still pass.
  if (!email || char_count(*email) >= kEmailLimit || contains_white_space(*email) ||
      !is_one_address(*email))
    return std::unexpected(refused("an approver's email is one address"));
  const std::string* name = text("name");
  if (!name || char_count(*name) > kNameLimit)
    return std::unexpected(refused("an approver's name is text of at most 200 characters"));
  return {};
}

std::chrono::milliseconds tkh_request_timeout(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return kDefaultTimeout;
  // Clamped while still unsigned, so that a huge number cannot turn negative in the signed
  // millisecond count. 500 becomes 1000, 45000 stays, and 600000 becomes 120000.
  return std::chrono::milliseconds(
      std::clamp<std::uint64_t>(*timeout_ms, kShortestTimeout.count(), kLongestTimeout.count()));
}

HookError hook_error_of_answer(std::string text) {
  using enum HookErrorKind;
  if (text.starts_with("disconnected:")) return hook_error(Disconnected, std::move(text));
  constexpr std::pair<std::string_view, HookErrorKind> kWords[] = {
      {"not-allowed", NotAllowed},
      {"window-not-ready", WindowNotReady},
      {"window-closed", WindowClosed},
      {"unknown", Unknown},
  };
  for (auto [word, kind] : kWords) {
    std::string_view rest = text;
    // The word must be the whole text or be followed by a colon: "window-closed: bye" matches, but
    // "unknown-method" does not and ends as Failed.
    if (rest.starts_with(word) && (rest.size() == word.size() || rest[word.size()] == ':'))
      return hook_error(kind, std::move(text));
  }
  return hook_error(Failed, std::move(text));
}

// The connection, method and params are taken by value because the coroutine can outlive its
// caller's variables; attempt's references point to these copies.
Task<HookResult> hook_request(std::shared_ptr<HookConnection> connection, std::string method,
                              nlohmann::json params, std::chrono::milliseconds timeout,
                              HookTimings timings) {
  auto give_up_at = Clock::now() + timings.not_ready_patience;
  if (auto checked = check_call(method, params); !checked)
    co_return std::unexpected(checked.error());
  if (params.is_null()) params = nlohmann::json::object();
  for (;;) {
    auto result = co_await attempt(*connection, method, params, timeout);
    bool not_ready = !result && result.error().kind == HookErrorKind::WindowNotReady;
    // Gives up when the next try would start at or after the deadline: with a 250 ms pause and 30
    // s of patience, from 29.75 s on. The patience limits when a try may start, not how long it
    // runs, since each try gets the full `timeout`.
    if (!not_ready || Clock::now() + timings.not_ready_pause >= give_up_at) co_return result;
    co_await sleep_for(timings.not_ready_pause);
  }
}

}  // namespace brindle
