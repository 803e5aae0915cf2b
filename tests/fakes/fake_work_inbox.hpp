#pragma once
// What reaches a desk from elsewhere, for the fake backlog: work requests to a desk, messages
// to a run, a run's transcript turns and the work feed. It decides the answers;
// the fake backlog finds the work record a call names and passes it in. A request or a message
// gets the id of the change event that announces it ("work_requested", "work_message"), so the
// change feed's cursor and the ids agree.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/demo_org.hpp"
#include "fakes/fake_proposals.hpp"

namespace brindle::fakes {

class FakeWorkInbox {
 public:
  // `org` outlives it.
  explicit FakeWorkInbox(DemoOrg& org);

  // POST tickets/{id}/work/requests/: a request in the state "asked", announced in the change
  // feed; a key already used answers the request it made (200).
  FakeReply ask(long ticket, const Record& body, std::chrono::sys_seconds now);
  // GET tickets/{id}/work/requests/{id}/.
  FakeReply request(long ticket, long id) const;
  // POST tickets/{id}/work/requests/{id}/state/: asked moves to seen, started, failed or
  // cancelled, seen to the last three, each told state kept in `states`; telling the state it has
  // again changes nothing; anything else is 409.
  FakeReply tell_request(long ticket, long id, const Record& body, std::chrono::sys_seconds now);

  // GET work/{id}/messages/, oldest first.
  FakeReply messages(const Record& work) const;
  // POST work/{id}/messages/ {text, key}: a queued message to the run's desk, announced in the
  // change feed; a key already used answers the message it made (200).
  FakeReply send_message(const Record& work, const Record& body, std::chrono::sys_seconds now);
  // PATCH work/{id}/messages/{id}/ {state, reason?}: delivered or refused once; 409 after.
  FakeReply answer_message(const Record& work, long id, const Record& body,
                           std::chrono::sys_seconds now);

  // PUT work/{id}/turns/{n}/: keeps the turn; 409 once a final copy is kept.
  FakeReply put_turn(const Record& work, long index, const Record& body,
                     std::chrono::sys_seconds now);
  // GET work/{id}/turns/ (since: only later turns), by index.
  FakeReply turns(const Record& work, std::optional<long> since) const;

  // GET work/feed/ (after, limit, agents, actor, agent, project, program): {cursor, events},
  // newest first.
  FakeReply feed(const std::vector<std::pair<std::string, std::string>>& query) const;

  // Requests and messages made from now on are asked by this person through the signed-in
  // person's shared desk (the signed-in person again: their own).
  FakeReply ask_as(const Record& body);

 private:
  Record announce(long ticket, std::string verb, Record to_value, Record data,
                  std::chrono::sys_seconds now);
  Record asker_data() const;
  void note(const Record& ticket, std::optional<long> actor, std::string agent, std::string desk,
            std::string text, std::string state, std::chrono::sys_seconds now);
  Record* find_request(long ticket, long id);
  Record* find_message(long work, long id);

  DemoOrg& org_;
  long me_;
  long asker_;
  std::vector<Record> requests_;
  std::vector<Record> messages_;
  std::map<long, std::map<long, Record>> turns_;  // by work record, then index
  std::vector<Record> feed_;                      // "w<n>" at n - 1, with what filters read
};

}  // namespace brindle::fakes
