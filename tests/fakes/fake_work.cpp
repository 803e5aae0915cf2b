/*
 * Narrows the work records to those with a wanted status and ticket, skipping a test whose filter
 * is not given, and copies the matches out.
 */
#include "fakes/fake_work.hpp"

#include <ranges>
#include <string>

namespace brindle::fakes {

namespace {

bool has_status(const Record& record, std::string_view statuses) {
  const std::string status = record.value("status", "");
  // Parts are compared whole and untrimmed, so "a, b" does not match a status "b".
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
  // Walking backwards lists the last appended record first.
  for (const Record& record : work | std::views::reverse) {
    if (statuses && !has_status(record, *statuses)) continue;
    if (task && record["task"] != *task) continue;
    listed.push_back(record);
  }
  return listed;
}

}  // namespace brindle::fakes
