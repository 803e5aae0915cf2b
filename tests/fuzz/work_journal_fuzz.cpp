// libFuzzer target for the reading of the journal beside work.json. Input: the journal's bytes.
#include <algorithm>

#include "fuzz_checks.hpp"
#include "work/work_journal.hpp"

using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto entries = brindle::journal_from_text(brindle::fuzz::text_of(data, size));
  std::string lines;
  for (const auto& entry : entries) lines += brindle::journal_line(entry);
  // What was read is written and read back to the same entries.
  require(brindle::journal_from_text(lines) == entries);
  // Played over sessions that owe the writes the bookings name, or over none.
  brindle::Sessions sessions;
  for (const auto& entry : entries) {
    const auto* booking = std::get_if<brindle::Booking>(&entry);
    if (!booking) continue;
    brindle::Session session{.task_id = booking->task_id};
    session.pending_writes.push_back(
        {.id = booking->write_id, .record = "c", .fallback = brindle::Fallback{}});
    sessions.push_back(std::move(session));
  }
  // Over any work.json, what is played is the journal's end.
  const auto over = brindle::entries_over(entries, brindle::fuzz::text_of(data, size / 2));
  require(over.size() <= entries.size() &&
          std::equal(over.rbegin(), over.rend(), entries.rbegin()));
  for (const auto& entry : entries) brindle::play_entry(sessions, entry);
  // A saved session played last stands first, as its save left it.
  if (!entries.empty()) {
    if (const auto* saved = std::get_if<brindle::Saved>(&entries.back()))
      require(!sessions.empty() && sessions.front() == saved->session);
  }
  return 0;
}
