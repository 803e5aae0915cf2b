#include "fakes/fake_work.hpp"

#include <ranges>
#include <string>

namespace brindle::fakes {

namespace {

bool has_status(const Record& record, std::string_view statuses) {
  const std::string status = record.value("status", "");
  for (auto part : std::views::split(statuses, ',')) {
    if (std::string_view(part.begin(), part.end()) == status) return true;
  }
  return false;
}

}  // namespace

std::vector<Record> listed_work(const std::vector<Record>& work,
                                std::optional<std::string_view> statuses,
                                std::optional<long> task) {
  std::vector<Record> listed;
  for (const Record& record : work | std::views::reverse) {
    if (statuses && !has_status(record, *statuses)) continue;
    if (task && record["task"] != *task) continue;
    listed.push_back(record);
  }
  return listed;
}

Record FakeWorkRequests::create(long task, long project, const Record& body, long person,
                                const std::string& at, std::vector<Record>& events) {
  long id = static_cast<long>(events.size()) + 1;
  Record data = {{"desk", body.value("desk", "")},
                 {"requested_by", person},
                 {"agent", body.value("agent", "")},
                 {"folder", body.value("folder", "")},
                 {"model", body.value("model", "")},
                 {"effort", body.value("effort", "")},
                 {"reliance", body.value("reliance", Record(nullptr))}};
  requests_[id] = {
      {"id", id}, {"task", task}, {"state", "asked"}, {"states", Record::array()}, {"data", data}};
  events.push_back({{"id", id},
                    {"task", task},
                    {"project", project},
                    {"verb", "work_requested"},
                    {"from_value", nullptr},
                    {"to_value", data["desk"]},
                    {"actor", person},
                    {"at", at},
                    {"data", data}});
  return requests_[id];
}

Record* FakeWorkRequests::entry(long task, long id) {
  auto found = requests_.find(id);
  return found != requests_.end() && found->second["task"] == task ? &found->second : nullptr;
}

const Record* FakeWorkRequests::find(long task, long id) const {
  return const_cast<FakeWorkRequests*>(this)->entry(task, id);
}

bool FakeWorkRequests::tell(long task, long id, const Record& body) {
  Record* request = entry(task, id);
  if (!request) return false;
  (*request)["state"] = body.value("state", "");
  (*request)["states"].push_back(body);
  return true;
}

}  // namespace brindle::fakes
