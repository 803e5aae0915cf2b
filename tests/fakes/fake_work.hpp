#pragma once
// The service's work records as GET /api/work/ lists them, for the fake backlog.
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

}  // namespace brindle::fakes
