#pragma once
// A saved board laid out as the service answers it: its columns of tickets, the stages of
// its scope, and the counts, following the board's layout and Done preference.
#include <chrono>

#include "fakes/demo_org.hpp"

namespace brindle::fakes {

// The most open tickets a board shows; the others are counted as hidden.
inline constexpr long kMostOpenShown = 200;

Record saved_board_cards(const DemoOrg& org, const Record& board, std::chrono::sys_seconds now,
                         long limit = kMostOpenShown);

}  // namespace brindle::fakes
