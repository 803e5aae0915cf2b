#pragma once
// The journal beside work.json: what each send of the outbox came to, one line per booking, on the
// disk before the next send, so that a flush need not rewrite work.json after every send; and each
// saved session, one line holding its whole record, so that a save need not rewrite the list. At
// start its lines are played over what work.json holds; each rewrite of work.json takes them in and
// removes the journal. A line holds what the change came to, not the change: a booking played
// again over a work.json that took it in changes nothing, and a saved session played again is
// brought back to what work.json held by the lines after it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "work/work_records.hpp"

namespace brindle {

// The write was taken; `record_id` is the id of the work record in the service's reply, if any.
struct Sent {
  std::optional<std::uint64_t> record_id;

  bool operator==(const Sent&) const = default;
};
// The write waits: its members from now on.
struct Retry {
  std::uint32_t attempts = 0;
  std::uint64_t next_at = 0;
  std::string last_error;
  std::optional<std::uint64_t> web_page_since;

  bool operator==(const Retry&) const = default;
};
// The write failed for good: its fallback takes its place, or the text goes to the session.
struct GivenUp {
  std::string text;

  bool operator==(const GivenUp&) const = default;
};

struct Booking {
  std::uint64_t task_id = 0;
  std::string write_id;
  std::variant<Sent, Retry, GivenUp> outcome;

  bool operator==(const Booking&) const = default;
};

// The session as a save left it: first in the list, in place of the first of its ticket.
struct Saved {
  Session session;

  bool operator==(const Saved&) const = default;
};

// Written just before work.json is replaced by a text that takes in every line before it: should
// the journal outlive that, those lines are not played again over what took them in (a saved
// session would undo a later change or bring back a removed one).
struct TakenIn {
  std::string file;  // the fingerprint of the new work.json's text

  bool operator==(const TakenIn&) const = default;
};

using JournalEntry = std::variant<Booking, Saved, TakenIn>;

// Books into the first session of the task the write with that id; false when either is gone.
bool apply_booking(Sessions& sessions, const Booking& booking);

// Plays the entry over the list: a booking is booked, a saved session goes first and the list is
// cut to the cap, as the save did; a take-in changes nothing.
void play_entry(Sessions& sessions, const JournalEntry& entry);

// A real journal holds the bookings of one flush; one far larger is no journal of ours.
inline constexpr std::size_t kJournalLimit = std::size_t{256} * 1024 * 1024;

// "work.journal" beside work.json.
std::filesystem::path journal_path(const std::filesystem::path& work_file);

// One line of the journal: the entry as compact JSON, then a line break. A saved session is
// {"saved": <the session as work.json holds it>}, a take-in {"taken_in": "<fingerprint>"}.
std::string journal_line(const JournalEntry& entry);

// A fingerprint of work.json's text, to know the file a take-in names.
std::string file_fingerprint(std::string_view file_text);

// The entries of the journal to play over the work.json whose text that is: those after the last
// take-in that names it, or all of them when none does.
std::vector<JournalEntry> entries_over(std::vector<JournalEntry> entries,
                                       std::string_view file_text);

// The entries of a journal, in order. Only lines that end in a line break count: a crash in the
// middle of an append leaves the last one unfinished. A line that is no entry is passed over.
std::vector<JournalEntry> journal_from_text(std::string_view text);

}  // namespace brindle
