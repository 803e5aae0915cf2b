/*
 * Turns journal entries into lines of JSON and back, and plays them onto a list of sessions.
 * journal_from_text yields the entries, entries_over drops those the work file already holds, and
 * play_entry applies one entry at a time, in journal order. apply_booking serves a live send as
 * well as a replay, so both bring a session to the same state. A booking finds its write by id, so
 * one whose write has left the queue changes nothing.
 */
#include "work/work_journal.hpp"

#include <algorithm>
#include <cstdio>

#include "core/bounded_json.hpp"
#include "core/strict_json.hpp"
#include "work/work_state.hpp"

namespace brindle {
namespace {

using ordered_json = nlohmann::ordered_json;

void book_sent(Session& session, std::vector<PendingWrite>::iterator stored, const Sent& sent) {
  // Worked out before the erase below, which leaves `stored` dangling.
  const bool record_post = stored->method == Method::Post && stored->record;
  if (record_post && sent.record_id) {
    session.server_id = *sent.record_id;
    session.server_conversation = *stored->record;
    session.record_error.reset();
    // Turns already owed to this conversation learn the new record's id here.
    auto owed = std::ranges::find(session.turns_owed, *stored->record, &OwedTurns::conversation);
    if (owed != session.turns_owed.end()) owed->record = sent.record_id;
  }
  session.pending_writes.erase(stored);
  // Taken without an id that reads, the record is linked to nothing: once its run is over, what
  // is owed to it has nowhere to go, as when the write is given up.
  if (record_post && !sent.record_id) drop_turns_owed_without_record(session);
}

// Sets absolute values rather than adding to them, so playing the same retry twice gives the same
// result. The write keeps its place, and while it is the head it holds back the session's later
// writes.
void book_retry(PendingWrite& stored, const Retry& retry) {
  stored.attempts = retry.attempts;
  stored.next_at = retry.next_at;
  stored.last_error = retry.last_error;
  stored.web_page_since = retry.web_page_since;
}

void book_given_up(Session& session, std::vector<PendingWrite>::iterator stored,
                   const GivenUp& given_up) {
  // The fallback takes the failed write's place in the queue under a new id: "7-1000-42" becomes
  // "7-1000-42-fallback". Playing the same booking again then finds no match and cannot drop the
  // fallback.
  if (stored->fallback) {
    const Fallback& fallback = *stored->fallback;
    // Only the same method and path still create the record, so only then does the fallback stay
    // tied to it. The new value is built in full before the assignment overwrites what `fallback`
    // refers to.
    bool same_call = fallback.method == stored->method && fallback.path == stored->path;
    *stored = {.id = stored->id + "-fallback",
               .method = fallback.method,
               .path = fallback.path,
               .body = fallback.body,
               .label = fallback.label,
               .record = same_call ? stored->record : std::nullopt};
    // No error is shown and the owed turns stay, since the fallback may yet succeed.
    return;
  }
  (stored->record ? session.record_error : session.error) = given_up.text;
  // Erased only after the line above has read `stored->record` to choose which error to set.
  session.pending_writes.erase(stored);
  drop_turns_owed_without_record(session);
}

ordered_json line_json(const Booking& booking) {
  ordered_json line{{"task_id", booking.task_id}, {"id", booking.write_id}};
  if (const auto* sent = std::get_if<Sent>(&booking.outcome)) {
    // A missing id is written as null, not left out, because the reader tells the outcome by which
    // key is present.
    line["sent"] = sent->record_id ? ordered_json(*sent->record_id) : ordered_json(nullptr);
  } else if (const auto* retry = std::get_if<Retry>(&booking.outcome)) {
    line["retry"] = {{"attempts", retry->attempts},
                     {"next_at", retry->next_at},
                     {"last_error", retry->last_error},
                     {"web_page_since", retry->web_page_since ? ordered_json(*retry->web_page_since)
                                                              : ordered_json(nullptr)}};
  } else {
    line["given_up"] = std::get<GivenUp>(booking.outcome).text;
  }
  return line;
}

// The member's value read by `read`, or none when it is missing or not of its kind.
template <class Reader>
auto member(const json& object, std::string_view key, Reader read)
    -> std::optional<ReadValue<Reader>> {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  auto value = read(*found);
  if (!value) return std::nullopt;
  return *std::move(value);
}

// Through `member` this gives two levels of optional: the outer is empty when the key is missing
// or its value is of the wrong kind, the inner when the value read holds no number.
JsonRead<std::optional<std::uint64_t>> read_optional_u64(const json& value) {
  return read_optional(value, read_u64);
}

std::optional<Retry> retry_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto attempts = member(value, "attempts", read_u32);
  auto next_at = member(value, "next_at", read_u64);
  auto last_error = member(value, "last_error", read_string);
  auto web_page_since = member(value, "web_page_since", read_optional_u64);
  // All four keys must be there, web_page_since too, which is why line_json writes it even when it
  // is null.
  if (!attempts || !next_at || !last_error || !web_page_since) return std::nullopt;
  return Retry{*attempts, *next_at, *std::move(last_error), *web_page_since};
}

std::optional<std::variant<Sent, Retry, GivenUp>> outcome_from_json(const json& line) {
  // The first key found decides: a "sent" that does not read fails the line rather than falling
  // through to the other outcomes.
  if (line.contains("sent")) {
    auto record_id = member(line, "sent", read_optional_u64);
    if (!record_id) return std::nullopt;
    return Sent{*record_id};
  }
  if (line.contains("retry")) {
    auto retry = retry_from_json(line["retry"]);
    if (!retry) return std::nullopt;
    return *std::move(retry);
  }
  auto text = member(line, "given_up", read_string);
  if (!text) return std::nullopt;
  return GivenUp{*std::move(text)};
}

std::optional<Booking> booking_from_json(const json& line) {
  auto task_id = member(line, "task_id", read_u64);
  auto write_id = member(line, "id", read_string);
  auto outcome = outcome_from_json(line);
  if (!task_id || !write_id || !outcome) return std::nullopt;
  return Booking{*task_id, *std::move(write_id), *std::move(outcome)};
}

std::optional<JournalEntry> entry_from_line(std::string_view text) {
  auto line = parse_bounded_json<json>(text);
  if (!line || !line->is_object()) return std::nullopt;
  // Markers and saved sessions are told by their key; a line with neither is read as a booking.
  if (line->contains("taken_in")) {
    auto file = member(*line, "taken_in", read_string);
    if (!file) return std::nullopt;
    return TakenIn{*std::move(file)};
  }
  if (!line->contains("saved")) return booking_from_json(*line);
  auto session = member(*line, "saved", session_from_json);
  if (!session) return std::nullopt;
  return Saved{*std::move(session)};
}

}  // namespace

bool apply_booking(Sessions& sessions, const Booking& booking) {
  auto session = std::ranges::find(sessions, booking.task_id, &Session::task_id);
  if (session == sessions.end()) return false;
  auto stored = std::ranges::find(session->pending_writes, booking.write_id, &PendingWrite::id);
  if (stored == session->pending_writes.end()) return false;
  std::visit(
      [&](const auto& outcome) {
        using Outcome = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<Outcome, Sent>) {
          book_sent(*session, stored, outcome);
        } else if constexpr (std::is_same_v<Outcome, Retry>) {
          book_retry(*stored, outcome);
        } else {
          book_given_up(*session, stored, outcome);
        }
      },
      booking.outcome);
  // True means the booking changed the list; false means its session or its write is gone.
  return true;
}

void play_entry(Sessions& sessions, const JournalEntry& entry) {
  if (const auto* booking = std::get_if<Booking>(&entry)) {
    apply_booking(sessions, *booking);
    return;
  }
  const auto* taken = std::get_if<Saved>(&entry);
  // A TakenIn marker changes no session; it matters only to entries_over.
  if (!taken) return;
  const Session& saved = taken->session;
  auto stored = std::ranges::find(sessions, saved.task_id, &Session::task_id);
  // Removing the old copy first keeps one session per ticket and moves the saved one to the front.
  // The cut comes last, so that it works on the list with the saved session in it.
  if (stored != sessions.end()) sessions.erase(stored);
  sessions.insert(sessions.begin(), saved);
  cut_sessions(sessions);
}

std::filesystem::path journal_path(const std::filesystem::path& work_file) {
  return work_file.parent_path() / "work.journal";
}

std::string file_fingerprint(std::string_view file_text) {
  // FNV-1a: it only has to tell one text of ours from another.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // The cast keeps bytes above 0x7F from being sign-extended where char is signed, which would
  // give another hash for the same text.
  for (const char c : file_text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  // Room enough: 16 hex digits, a dash, at most 20 digits of a 64-bit size and the closing null
  // make 38. An empty text gives "cbf29ce484222325-0".
  char text[48];
  std::snprintf(text, sizeof text, "%016llx-%zu", static_cast<unsigned long long>(hash),
                file_text.size());
  return text;
}

std::vector<JournalEntry> entries_over(std::vector<JournalEntry> entries,
                                       std::string_view file_text) {
  const TakenIn names_file{file_fingerprint(file_text)};
  // Searched from the back, so the latest marker for this very text counts. With no match all
  // entries stay, as the file is not known to hold them.
  auto taken = std::ranges::find(entries.rbegin(), entries.rend(), JournalEntry{names_file});
  // base() points one past the marker, so the marker goes too: of A, marker, B only B is left.
  if (taken != entries.rend()) entries.erase(entries.begin(), taken.base());
  return entries;
}

std::string journal_line(const JournalEntry& entry) {
  const ordered_json line = std::visit(
      [](const auto& each) -> ordered_json {
        using Entry = std::decay_t<decltype(each)>;
        if constexpr (std::is_same_v<Entry, Booking>)
          return line_json(each);
        else if constexpr (std::is_same_v<Entry, Saved>)
          return {{"saved", session_json(each.session)}};
        else
          return {{"taken_in", each.file}};
      },
      entry);
  // Without an indent, dump escapes line breaks inside strings, so the newline added here is the
  // only one in the line. Invalid UTF-8, say in an error text, is replaced where the default
  // handler would throw.
  return line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::vector<JournalEntry> journal_from_text(std::string_view text) {
  std::vector<JournalEntry> entries;
  // Only text closed by a newline counts, so a last line cut off in mid-write is dropped: "A\nB"
  // offers only A.
  for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    // A line that does not read is passed over, and those after it still count.
    if (auto entry = entry_from_line(text.substr(0, end))) entries.push_back(*std::move(entry));
    text.remove_prefix(end + 1);
  }
  return entries;
}

}  // namespace brindle
