// libFuzzer target for the reading of the outbox's journal. Input: the journal's bytes.
#include "fuzz_checks.hpp"
#include "work/work_journal.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bookings = brindle::journal_from_text(brindle::fuzz::text_of(data, size));
  std::string lines;
  for (const auto& booking : bookings) lines += brindle::journal_line(booking);
  // What was read is written and read back to the same bookings.
  require(brindle::journal_from_text(lines) == bookings);
  // Played over sessions that owe the writes they name, or over none.
  brindle::Sessions sessions;
  for (const auto& booking : bookings) {
    brindle::Session session{.task_id = booking.task_id};
    session.pending_writes.push_back(
        {.id = booking.write_id, .record = "c", .fallback = brindle::Fallback{}});
    sessions.push_back(std::move(session));
  }
  for (const auto& booking : bookings) brindle::apply_booking(sessions, booking);
  return 0;
}
