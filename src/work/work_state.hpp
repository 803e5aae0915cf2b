#pragma once
// The work sessions with their outbox: the list in memory under the sessions lock, work.json
// rewritten after every change while that lock is held, but for the outbox's bookings, which go to
// the journal until the flush ends and reach the disk in syncs that several may share, and for
// saves, which go to the journal until it grows past work.json; and the flush lock of the outbox.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/runtime.hpp"
#include "core/unix_time.hpp"
#include "work/work_journal.hpp"
#include "work/work_records.hpp"

namespace brindle {

// At most this many sessions are kept when the list is written.
inline constexpr std::size_t kSessionCap = 200;

// Those sessions with the bodies of the writes they owe; a file far larger is no work.json of ours.
inline constexpr std::size_t kWorkFileLimit = std::size_t{256} * 1024 * 1024;

// What work.json held at start with the journal played over it: its sessions (none when it is
// missing or holds no list of ours), whether such a file is there that the first write must keep
// aside, whether the journal held anything for work.json to take in, and whether a journal is
// there that holds no journal of ours (what it recorded is not known, so its writes stay owed),
// which goes aside in place of the removal that follows the first write. A folder, a FIFO, a
// device or a file over the limit in the place of either is no file of ours.
struct LoadedWork {
  Sessions sessions;
  bool keep_aside = false;
  bool journal_held = false;
  bool keep_journal_aside = false;
};
// Fails with "cannot read <path>: <reason>" when work.json or the journal is there but could not
// be read (too many open files, a denied or failing disk): nothing of what they hold is known.
std::expected<LoadedWork, std::string> load_work_file(const std::filesystem::path& path);

// Writes the text of a list (work_file_text) as work.json through a temporary file and a rename,
// creating missing folders. Fails with "cannot create <folder>: <reason>" or
// "cannot write <path>: <reason>".
std::expected<void, std::string> write_work_file(const std::filesystem::path& path,
                                                 std::string_view text);

// A session taken out of the list, with the place it had there.
struct TakenOut {
  std::size_t at;
  Session session;
};

// Whether the session's run is over: done, failed or cancelled.
bool has_ended(const Session& session);

// Drops the turns owed to a conversation whose run is over and whose work record was never made,
// nor will be, since no write to make it is pending: there is nowhere to send them.
void drop_turns_owed_without_record(Session& session);

// Cuts the list to kSessionCap sessions: the least recently saved that owe no write go first. A
// session that still owes writes is never dropped, nor the front one, the session saved last:
// while writes are owed the list may stay longer. Gives what it dropped, the last place first.
std::vector<TakenOut> cut_sessions(Sessions& sessions);

// Puts the session back at its place: given in the reverse order of their taking out, the list
// becomes what it was.
void put_back(Sessions& sessions, TakenOut taken);

class WorkState {
 public:
  static constexpr std::string_view kManagedName = "work";
  using Clock = std::function<std::uint64_t()>;
  // Has what was written to the file on the disk (sync_file).
  using SyncFile = std::function<std::error_code(const std::filesystem::path&)>;

  // Given what load_work_file gave. While work.json or the journal could not be read, the list is
  // empty, every change, booking and write fails with the reason and nothing replaces them: each
  // of those, and load(), reads them again first.
  WorkState(const asio::any_io_executor& executor, std::filesystem::path path,
            std::expected<LoadedWork, std::string> loaded, Clock clock = now_ms,
            SyncFile sync = sync_file)
      : path_(std::move(path)),
        flush_lock_(executor),
        clock_(std::move(clock)),
        sync_(std::move(sync)) {
    take(std::move(loaded));
  }

  const std::filesystem::path& path() const { return path_; }
  // Whether work.json and the journal were read.
  bool loaded() const {
    std::lock_guard lock(mutex_);
    return !unread_;
  }
  // Reads them again when they could not be read; fails with the reason while they still cannot.
  std::expected<void, std::string> load() {
    std::lock_guard lock(mutex_);
    return load_locked();
  }
  // A copy of the list, taken under the sessions lock.
  Sessions sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
  }
  // Runs `look` (const Sessions&) under the sessions lock and gives its result.
  template <class Look>
  auto read(Look&& look) const {
    std::lock_guard lock(mutex_);
    return look(std::as_const(sessions_));
  }
  // Runs `change` (Sessions&) under the sessions lock, cuts the list and writes work.json while
  // still holding it. A failed write leaves the change in memory. `after`, when given, gets the
  // list as it was written.
  template <class Change>
  std::expected<void, std::string> change(Change&& change, Sessions* after = nullptr) {
    std::lock_guard lock(mutex_);
    if (auto loaded = load_locked(); !loaded) return loaded;
    change(sessions_);
    cut_sessions(sessions_);
    auto written = write_locked();
    if (after) *after = sessions_;
    return written;
  }

  // The same, but a failed write takes the change back with `undo` (Sessions&), after the cut is
  // taken back, before the lock is released, so that nothing stays in memory that the file does
  // not hold.
  template <class Change, class Undo>
  std::expected<void, std::string> change_or_undo(Change&& change, Undo&& undo,
                                                  Sessions* after = nullptr) {
    return change_then_record(change, undo, after, [this] { return write_locked(); });
  }

  // The same for a save, whose `change` puts the saved session first and changes nothing else
  // but by the cut: its record is appended to the journal, and work.json rewritten only when the
  // journal cannot take it or would grow past work.json; the save fails as that rewrite does.
  template <class Change, class Undo>
  std::expected<void, std::string> save_or_undo(Change&& change, Undo&& undo,
                                                Sessions* after = nullptr) {
    return change_then_record(change, undo, after, [this] { return save_front_locked(); });
  }

  // Runs `book` (Sessions&) under the sessions lock; the `Booking` it gives back, when it booked
  // anything, is appended to the journal, where a kill cannot lose it and sync_bookings puts it
  // on the disk. When the journal cannot take it, work.json is written instead; when that fails
  // too, the booking stays in memory for the next write to carry, and the error says that no file
  // holds it.
  template <class Book>
  std::expected<void, std::string> book(Book&& book) {
    std::lock_guard lock(mutex_);
    if (auto loaded = load_locked(); !loaded) return loaded;
    std::optional<Booking> booked = book(sessions_);
    if (!booked) return {};
    cut_sessions(sessions_);
    return journal_locked(*booked);
  }

  // Whether a booking of the ticket, or of any ticket when none is named, is in the journal but
  // maybe not yet on the disk.
  bool owes_sync(std::optional<std::uint64_t> task_id = std::nullopt) const {
    std::lock_guard lock(mutex_);
    return task_id ? unsynced_.contains(*task_id) : !unsynced_.empty();
  }
  // Has every booking appended so far on the disk; the sessions lock is free while the disk
  // works, so that the next write may go out meanwhile. When the journal cannot be synced,
  // work.json is written instead, and when that fails too, the error says that no file holds
  // them, as book's does. Blocks on the disk.
  std::expected<void, std::string> sync_bookings();
  // Writes work.json when it lacks bookings: those of the journal, or those no file could take.
  std::expected<void, std::string> fold_journal();
  // Writes work.json when it lacks bookings that no file could take; none fails.
  std::expected<void, std::string> record_unrecorded();
  // Whether memory holds bookings that no file could take: a flush stopped on them, whoever ran
  // it, and the next one must record them first.
  bool holds_unrecorded() const {
    std::lock_guard lock(mutex_);
    return unrecorded_;
  }
  // Shows the text in the session's error while no file holds a booking. It speaks of this
  // computer, not of the run, so work.json never holds it: the first write that holds every
  // booking gives the session its own error back.
  void hold_notice(std::uint64_t task_id, std::string text);

  AsyncLock& flush_lock() { return flush_lock_; }
  std::uint64_t now() const { return clock_(); }

 private:
  template <class Change, class Undo, class Record>
  std::expected<void, std::string> change_then_record(Change& change, Undo& undo, Sessions* after,
                                                      Record record) {
    std::lock_guard lock(mutex_);
    if (auto loaded = load_locked(); !loaded) return loaded;
    change(sessions_);
    std::vector<TakenOut> cut = cut_sessions(sessions_);
    auto written = record();
    if (!written) {
      for (TakenOut& taken : std::views::reverse(cut)) put_back(sessions_, std::move(taken));
      undo(sessions_);
    }
    if (after) *after = sessions_;
    return written;
  }

  void take(std::expected<LoadedWork, std::string> loaded);
  std::expected<void, std::string> load_locked();
  std::expected<void, std::string> write_locked();
  // The session that shows the held notice; none when there is none or the page replaced it.
  Session* noticed_locked();
  std::expected<void, std::string> journal_locked(const Booking& booking);
  std::expected<void, std::string> save_front_locked();
  bool journal_takes_save_locked(std::size_t line_size) const;
  // Appends the line, on the disk before it returns when `durably`; false when the journal did
  // not take it whole.
  bool append_locked(std::string_view line, bool durably);
  // The bookings up to that number are on the disk.
  void synced_locked(std::uint64_t through);
  // Whether the journal is gone, or kept aside.
  void mark_taken_in_locked(std::string_view text);
  bool clear_journal_locked();

  std::filesystem::path path_;
  // guards every member below but the flush lock and the clock, and every write of work.json and
  // of the journal
  mutable std::mutex mutex_;
  std::optional<std::string> unread_;  // why work.json or the journal could not be read
  Sessions sessions_;
  bool keep_aside_ = false;
  bool keep_journal_aside_ = false;
  bool file_behind_ = false;  // work.json lacks bookings
  bool unrecorded_ = false;   // of which the journal lacks some too
  // Whether the journal ends with a whole line of this run's: a save may be appended to it.
  bool journal_whole_ = false;
  std::size_t journal_size_ = 0;  // what this run appended to it since work.json was written
  std::size_t file_size_ = 0;     // of work.json as this run last wrote it
  struct Notice {
    std::uint64_t task_id;
    std::string text;
    std::optional<std::string> own_error;  // the session's, which the text stands in for
  };
  std::optional<Notice> notice_;  // what hold_notice put in a session's error
  WorkFileTexts texts_;           // of the sessions as work.json last took them
  std::uint64_t booked_ = 0;      // bookings this run appended to the journal, numbered from 1
  // The number of each ticket's last booking that may not be on the disk yet.
  std::map<std::uint64_t, std::uint64_t> unsynced_;
  AsyncLock flush_lock_;
  Clock clock_;
  SyncFile sync_;
};

}  // namespace brindle
