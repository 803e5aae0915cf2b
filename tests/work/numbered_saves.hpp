#pragma once
// The saves a kill test makes in turn, each marking the session it changes "save-<n>".

#include <algorithm>
#include <string>

#include "work/work_records.hpp"

namespace brindle {

// The number of the last save a list holds, or -1 when there is none.
inline long long last_save(const Sessions& sessions) {
  long long last = -1;
  for (const auto& session : sessions) {
    if (session.summary && session.summary->starts_with("save-"))
      last = std::max(last, std::stoll(session.summary->substr(5)));
  }
  return last;
}

}  // namespace brindle
