#pragma once
// The service's work records as GET /api/work/ lists them, and the work requests a person
// sends to a desk (from the phone), for the fake backlog.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/demo_org.hpp"

namespace brindle::fakes {

// The records whose status is one of the comma-separated `statuses` (any when not given) and
// whose ticket is `task` (any when not given), newest first.
std::vector<Record> listed_work(const std::vector<Record>& work,
                                std::optional<std::string_view> statuses, std::optional<long> task);

// Work requests, each with the states its desk told, in order.
class FakeWorkRequests {
 public:
  // The request of `person` for the ticket, as the body asks; its change event is added to
  // `events`, as the service's feed shows it to desks, the event's id being the request's.
  Record create(long task, long project, const Record& body, long person, const std::string& at,
                std::vector<Record>& events);
  const Record* find(long task, long id) const;
  // Records a state the desk told; false when there is no such request.
  bool tell(long task, long id, const Record& body);

 private:
  Record* entry(long task, long id);

  std::map<long, Record> requests_;  // by id
};

}  // namespace brindle::fakes
