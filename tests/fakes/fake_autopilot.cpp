/*
 * Keeps one announced desk, a queue of tickets still to hand out and a list of claims already
 * made, and answers from them as the autopilot side of the backlog would. A ticket comes in
 * through set_up, leaves the queue in next as a claim, and that claim is later marked by release.
 * Claims are never removed, so a claim's id stays its position plus one, and desks works out its
 * running and failure counts from that same list.
 */
#include "fakes/fake_autopilot.hpp"

#include <utility>

namespace brindle::fakes {
namespace {

// Only reported by desks(); next() hands out claims whatever the count is.
constexpr long kFailLimit = 3;

FakeReply detail_reply(unsigned status, std::string_view text) {
  return {status, {{"detail", text}}};
}

// The released claims at the end of the list, the service's failures in a row.
long failures_in_a_row(const Record& claims) {
  // Counts back from the newest claim and stops at the first one still open: released, open,
  // released, released gives 2. The release's reason plays no part.
  long failures = 0;
  for (auto claim = claims.rbegin(); claim != claims.rend() && (*claim)["released"]; ++claim)
    ++failures;
  return failures;
}

long running(const Record& claims) {
  long open = 0;
  for (const auto& claim : claims) open += claim["released"] ? 0 : 1;
  return open;
}

}  // namespace

void FakeAutopilot::announced(const Record& desk, const Record& body,
                              std::chrono::sys_seconds now) {
  // Each announcement replaces the last one whole: without an autopilot object the earlier one is
  // forgotten, and an idle time that is no integer becomes none, which desks() shows as null.
  desk_ = desk;
  seen_at_ = iso_time(now);
  autopilot_.reset();
  if (auto given = body.find("autopilot"); given != body.end() && given->is_object())
    autopilot_ = *given;
  const Record& idle = body.value("idle_seconds", Record(nullptr));
  idle_seconds_ = idle.is_number_integer() ? std::optional(idle.get<long>()) : std::nullopt;
}

Record FakeAutopilot::desks() const {
  Record listed = Record::array();
  if (!desk_.is_null()) {
    // A copy, so that the members added for the list do not end up in the announced desk.
    Record desk = desk_;
    desk["mine"] = true;
    desk["last_seen"] = seen_at_;
    if (autopilot_) {
      desk["autopilot"] = {{"mode", autopilot_->value("mode", "off")},
                           {"idle_minutes", autopilot_->value("idle_minutes", 15)},
                           {"idle_seconds", idle_seconds_ ? Record(*idle_seconds_) : Record()},
                           {"running", running(claims_)},
                           {"max_runs", autopilot_->value("max_runs", 2)},
                           {"failures_in_a_row", failures_in_a_row(claims_)},
                           {"fail_limit", kFailLimit},
                           {"spend", "$0.00"},
                           {"paused_reason", nullptr}};
    }
    listed.push_back(std::move(desk));
  }
  for (const auto& other : others_) listed.push_back(other);
  return listed;
}

FakeReply FakeAutopilot::next(const Record& body) {
  const Record& desk = body.value("desk_id", Record());
  // Checked before the queue is touched, so that a request for the wrong desk uses up no ticket.
  if (desk_.is_null() || desk != desk_["id"]) return {400, {{"desk_id", {"Not a desk of yours."}}}};
  if (queued_.empty()) return {200, {{"reason", reason_}}};
  Record queued = std::move(queued_.front());
  queued_.pop_front();
  long ticket = queued["ticket"];
  Record claim = {{"id", static_cast<long>(claims_.size()) + 1},
                  {"desk_id", desk},
                  {"ticket", ticket},
                  {"released", false},
                  {"reason", nullptr}};
  claims_.push_back(claim);
  Record answer = {{"claim", {{"id", claim["id"]}, {"desk_id", desk}}},
                   {"ticket", {{"id", ticket}}}};
  if (queued.contains("model")) answer["model"] = queued["model"];
  return {200, std::move(answer)};
}

FakeReply FakeAutopilot::release(long claim, const Record& body) {
  // The route lets through only ids from 1, so the upper bound is all there is to check here.
  if (claim > static_cast<long>(claims_.size())) return detail_reply(404, "Not found.");
  Record& record = claims_[claim - 1];
  if (record["released"]) return detail_reply(409, "This claim was released already.");
  const Record& reason = body.value("reason", Record(""));
  if (!reason.is_string()) return {400, {{"reason", {"Not a valid string."}}}};
  // Reached only after every check, so a refused release leaves the claim open.
  record["released"] = true;
  record["reason"] = reason;
  return {200, record};
}

FakeReply FakeAutopilot::set_up(const Record& body) {
  const Record& claims = body.value("claims", Record::array());
  const Record& reason = body.value("reason", Record(reason_));
  const Record& desks = body.value("desks", others_);
  bool claims_ok = claims.is_array();
  for (const auto& claim : claims) claims_ok = claims_ok && claim["ticket"].is_number_integer();
  if (!claims_ok || !reason.is_string() || !desks.is_array())
    return detail_reply(400, "Send {claims?: [{ticket, model?}], reason?, desks?: [desk]}.");
  // Claims are added to those still queued, while the reason and the other desks are replaced, or
  // kept when the body leaves them out.
  for (const auto& claim : claims) queued_.push_back(claim);
  reason_ = reason.get<std::string>();
  others_ = desks;
  return {200, Record::object()};
}

}  // namespace brindle::fakes
