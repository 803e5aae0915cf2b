#pragma once
// The demo organisation's suggestions (proposals) and the AI jobs that make them, for the fake
// backlog. It decides the answers; the fake backlog applies a change to a ticket itself, so
// the change has its events.

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/demo_org.hpp"

namespace brindle::fakes {

// An answer the fake backlog sends as it is.
struct FakeReply {
  unsigned status;
  Record body;
};

template <class T>
using Replied = std::expected<T, FakeReply>;

// The members to set on a ticket for an accept or a revert; empty when nothing changes.
struct TicketChange {
  long ticket;
  Record fields;
};

class FakeProposals {
 public:
  // One open proposal of each kind the suggestions view shows, on the demo tickets; `org`
  // outlives it.
  FakeProposals(DemoOrg& org, std::chrono::sys_seconds now);

  // Those with the status (all when empty), on the ticket when given, newest first.
  Record list(const std::string& status, std::optional<long> task) const;

  // What accepting with the body's edits changes on the proposal's ticket; 409 unless proposed,
  // stale when the ticket's values differ from those the proposal saw; 400 for edits of a field
  // it cannot edit. The tickets it makes (a split's children, a new ticket) and the duplicate
  // it archives are changed here, once nothing is refused.
  Replied<TicketChange> accept_change(long id, const Record& body, DemoOrg& org);
  // What reverting puts back; 409 unless accepted, and for a kind that cannot be reverted. An
  // archived duplicate comes back here.
  Replied<TicketChange> revert_change(long id);
  // Sets the status (accepted, dropped, reverted) and answers the proposal.
  Record settle(long id, std::string_view status);
  // 409 unless proposed.
  Replied<Record> drop(long id);

  // The web application's AI routes.
  FakeReply start_job(const Record& body, std::chrono::sys_seconds now);
  // Each read moves the job on: queued, running, then done with its proposals made.
  FakeReply read_job(long id, DemoOrg& org, std::chrono::sys_seconds now);
  FakeReply usage(std::chrono::sys_seconds now);
  // The next AI call answers `status` (429 or 503).
  void fail_next_ai_call(unsigned status);
  // One more open proposal on the ticket, with neither kind nor payload.
  void add_unreadable(long task);

 private:
  struct Job {
    Record record;
    int reads = 0;
  };

  Record* find(long id);
  const Record* find(long id) const;
  std::optional<FakeReply> take_failure();
  Record& add(const Record& ticket, std::string kind, Record payload, Record source,
              std::chrono::sys_seconds now);
  Replied<void> apply_outside_ticket(const Record& proposal, const Record& payload, DemoOrg& org);
  long made_by_job(const Job& job, DemoOrg& org, std::chrono::sys_seconds now);

  DemoOrg& org_;
  std::vector<Record> proposals_;     // id i at i - 1
  std::map<long, long> archived_by_;  // proposal id -> the duplicate its accept archived
  std::vector<Job> jobs_;             // id i at i - 1
  std::optional<unsigned> next_ai_failure_;
  long proposals_made_ = 0;
};

}  // namespace brindle::fakes
