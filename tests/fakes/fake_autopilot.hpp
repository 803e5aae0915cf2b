#pragma once
// The autopilot's side of the fake backlog: the desks the organisation knows, each with its
// autopilot as the service reports it, and the claims it hands this desk. Tests queue the
// tickets the next claims are for, or the reason there is none; each claim and its release
// are kept for them to read.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fakes/demo_org.hpp"
#include "fakes/fake_proposals.hpp"

namespace brindle::fakes {

class FakeAutopilot {
 public:
  // The announced desk: what POST desks/ sent, with the id it was given.
  void announced(const Record& desk, const Record& body, std::chrono::sys_seconds now);

  // GET desks/: the announced desk (with its autopilot when one was announced), then the
  // other desks a test listed.
  Record desks() const;

  // POST work/next/ {desk_id}: a claim for the next queued ticket, {claim, ticket, model?};
  // else {reason}, "empty" unless a test set another. 400 for another desk than the announced.
  FakeReply next(const Record& body);
  // POST work/claims/{id}/release/ {reason}: 404 for an unknown claim, 409 for one released.
  FakeReply release(long claim, const Record& body);

  // POST /test/autopilot {claims?: [{ticket, model?}], reason?, desks?: [desk]}: queues the
  // claims, sets the reason given when none is queued, and lists the other desks.
  FakeReply set_up(const Record& body);
  // GET /test/autopilot: every claim so far, [{id, desk_id, ticket, released, reason}].
  Record claims() const { return claims_; }

 private:
  Record desk_;
  std::optional<Record> autopilot_;  // as announced
  std::optional<long> idle_seconds_;
  std::string seen_at_;
  Record others_ = Record::array();
  std::deque<Record> queued_;  // {ticket, model?}
  std::string reason_ = "empty";
  Record claims_ = Record::array();  // id i at i - 1
};

}  // namespace brindle::fakes
