// The fake service's saved boards: which tickets a board shows and how it counts the rest.
#include "fakes/fake_saved_boards.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace brindle::fakes {
namespace {

using std::chrono::sys_seconds;

// Midnight UTC on 20 May 2026, fixed so that the day window does not depend on the real clock. The
// same instant goes to demo_org and to saved_board_cards.
const sys_seconds kNow = std::chrono::floor<std::chrono::seconds>(
    sys_seconds(std::chrono::sys_days(std::chrono::year(2026) / 5 / 20)));

// Board 1 spans the whole organisation, laid out by category.
Record whole_org_board(bool hide_done, Record done_days = nullptr) {
  return {{"id", 1},
          {"name", "Everything"},
          {"scope", {{"programs", Record::array()}, {"projects", Record::array()}}},
          {"layout", "by_category"},
          {"columns", Record::array()},
          {"hide_done", hide_done},
          {"done_days", std::move(done_days)}};
}

// Archived tickets are counted on neither side. The result is signed, so it can be subtracted from
// and compared with the JSON numbers directly.
long live_tickets(const DemoOrg& org, bool done) {
  return std::ranges::count_if(
      org.tickets, [&](const Record& t) { return t["archived"] != true && is_done(t) == done; });
}

// A column of that name must be present. The result refers into `cards`, which has to outlive it.
const Record& column_named(const Record& cards, const std::string& name) {
  auto found =
      std::ranges::find(cards["columns"], Record(name), [](const Record& c) { return c["name"]; });
  return *found;
}

// Adds up the tickets listed, not the columns' `count`, since a hidden Done column has a count but
// an empty list.
std::size_t shown_tickets(const Record& cards) {
  std::size_t shown = 0;
  for (const auto& c : cards["columns"]) shown += c["tickets"].size();
  return shown;
}

TEST(FakeSavedBoards, AHiddenDoneColumnCountsItsTicketsAndTheyAreHidden) {
  const DemoOrg org = demo_org(kNow);
  const Record cards = saved_board_cards(org, whole_org_board(true), kNow);
  const Record& done = column_named(cards, "Done");
  EXPECT_TRUE(done["tickets"].empty());
  EXPECT_EQ(done["count"], live_tickets(org, true));
  EXPECT_EQ(cards["hidden"], live_tickets(org, true));
  EXPECT_EQ(shown_tickets(cards), static_cast<std::size_t>(live_tickets(org, false)));
}

TEST(FakeSavedBoards, OpenTicketsBeyondTheLimitAreHiddenTheMostUrgentStay) {
  const DemoOrg org = demo_org(kNow);
  const Record cards = saved_board_cards(org, whole_org_board(true), kNow, 3);
  EXPECT_EQ(cards["limit"], 3);
  EXPECT_EQ(shown_tickets(cards), 3u);
  // Two causes add up: with 10 open and 4 done tickets, 10 - 3 + 4 = 11 would be hidden.
  EXPECT_EQ(cards["hidden"], live_tickets(org, false) - 3 + live_tickets(org, true));
  // A lower number is more urgent. The check below needs at least three live open tickets at this
  // priority in the seed, or a less urgent one would fill the third place.
  long most_urgent = 4;
  for (const auto& t : org.tickets) {
    if (t["archived"] != true && !is_done(t))
      most_urgent = std::min(most_urgent, t["priority"].get<long>());
  }
  for (const auto& c : cards["columns"]) {
    for (const auto& t : c["tickets"]) EXPECT_EQ(t["priority"], most_urgent) << t["id"];
  }
}

TEST(FakeSavedBoards, DoneTicketsOutsideTheWindowAreCountedAsHidden) {
  const DemoOrg org = demo_org(kNow);
  const Record every = saved_board_cards(org, whole_org_board(false), kNow);
  const Record week = saved_board_cards(org, whole_org_board(false, 7), kNow);
  EXPECT_EQ(every["hidden"], 0);
  const auto done_shown = column_named(week, "Done")["tickets"].size();
  // Strictly fewer, so the seed must hold a done ticket outside the 7 days.
  EXPECT_LT(done_shown, column_named(every, "Done")["tickets"].size());
  EXPECT_EQ(week["hidden"], live_tickets(org, true) - static_cast<long>(done_shown));
}

}  // namespace
}  // namespace brindle::fakes
