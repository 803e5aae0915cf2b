#include "work/work_state.hpp"

#include <algorithm>

#include "core/atomic_file.hpp"
#include "core/kept_aside.hpp"
#include "core/read_whole_file.hpp"
#include "core/system_error_text.hpp"

namespace fs = std::filesystem;

namespace brindle {

namespace {

// Nothing there, nor a folder to hold it when a file stands in the data folder's place: the
// first write reports that.
bool missing(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// What work.json holds, and its text: the journal's take-ins name the text they took in.
struct ReadWork {
  LoadedWork loaded;
  std::string text;
};

std::expected<ReadWork, std::string> read_work_file(const fs::path& path) {
  auto bytes = read_outside_file(path, kWorkFileLimit);
  if (!bytes) {
    if (missing(bytes.error())) return ReadWork{};
    if (refuses_what_is_there(bytes.error())) return ReadWork{.loaded{.keep_aside = true}};
    return std::unexpected(cannot_read(path, bytes.error()));
  }
  auto sessions = work_file_from_text(*bytes);
  if (!sessions) return ReadWork{.loaded{.keep_aside = true}};
  return ReadWork{.loaded{.sessions = *std::move(sessions)}, .text = *std::move(bytes)};
}

}  // namespace

std::expected<LoadedWork, std::string> load_work_file(const fs::path& path) {
  auto read = read_work_file(path);
  if (!read) return std::unexpected(std::move(read.error()));
  std::expected<LoadedWork, std::string> loaded = std::move(read->loaded);
  // Read as a file from outside: a FIFO, a device or a huge file in its place must neither hold
  // the start nor fill memory.
  const fs::path journal_file = journal_path(path);
  auto journal = read_outside_file(journal_file, kJournalLimit);
  if (!journal) {
    if (missing(journal.error())) return loaded;
    if (!refuses_what_is_there(journal.error()))
      return std::unexpected(cannot_read(journal_file, journal.error()));
    loaded->keep_journal_aside = true;
    return loaded;
  }
  if (journal->empty()) return loaded;
  for (const JournalEntry& entry : entries_over(journal_from_text(*journal), read->text))
    play_entry(loaded->sessions, entry);
  loaded->journal_held = true;
  return loaded;
}

std::expected<void, std::string> write_work_file(const fs::path& path, std::string_view text) {
  fs::path folder = path.parent_path();
  std::error_code error;
  if (!folder.empty()) fs::create_directories(folder, error);
  if (error)
    return std::unexpected("cannot create " + folder.string() + ": " + system_error_text(error));
  if (auto error = write_file_atomically(path, text))
    return std::unexpected("cannot write " + path.string() + ": " + system_error_text(error));
  return {};
}

bool has_ended(const Session& session) {
  return session.status == "done" || session.status == "failed" || session.status == "cancelled";
}

void drop_turns_owed_without_record(Session& session) {
  const auto record_coming = [&](const std::string& conversation) {
    return std::ranges::any_of(session.pending_writes, [&](const PendingWrite& write) {
      return write.method == Method::Post && write.record == conversation;
    });
  };
  std::erase_if(session.turns_owed, [&](const OwedTurns& owed) {
    const bool over = owed.conversation != session.conversation || has_ended(session);
    return !owed.record && over && !record_coming(owed.conversation);
  });
}

std::vector<TakenOut> cut_sessions(Sessions& sessions) {
  std::vector<TakenOut> cut;
  // From the least recently saved towards the front, which stays: it is the session saved last.
  for (std::size_t i = sessions.size(); sessions.size() > kSessionCap && --i > 0;) {
    if (!sessions[i].pending_writes.empty() || !sessions[i].turns_owed.empty()) continue;
    cut.push_back({i, std::move(sessions[i])});
    sessions.erase(sessions.begin() + i);
  }
  return cut;
}

void put_back(Sessions& sessions, TakenOut taken) {
  sessions.insert(sessions.begin() + taken.at, std::move(taken.session));
}

void WorkState::take(std::expected<LoadedWork, std::string> loaded) {
  if (!loaded) {
    unread_ = std::move(loaded.error());
    return;
  }
  unread_.reset();
  sessions_ = std::move(loaded->sessions);
  keep_aside_ = loaded->keep_aside;
  keep_journal_aside_ = loaded->keep_journal_aside;
  file_behind_ = loaded->journal_held;
  // A journal from before may end in a torn line; saves wait for work.json to take it in.
  journal_whole_ = !loaded->journal_held && !loaded->keep_journal_aside;
  journal_size_ = 0;
  file_size_ = 0;
}

std::expected<void, std::string> WorkState::load_locked() {
  // Nothing changed the empty list while the files went unread, so what they hold replaces it.
  if (unread_) take(load_work_file(path_));
  if (unread_) return std::unexpected(*unread_);
  return {};
}

std::expected<void, std::string> WorkState::write_locked() {
  // A work.json that holds no list of ours goes aside before the first write replaces it, so
  // nothing of it is destroyed, nor anything kept aside before.
  if (keep_aside_) {
    if (auto kept = keep_aside(path_); !kept) return kept;
    keep_aside_ = false;
  }
  Session* noticed = noticed_locked();
  if (noticed) noticed->error = notice_->own_error;
  const std::string text = texts_.text(sessions_);
  mark_taken_in_locked(text);
  if (auto written = write_work_file(path_, text); !written) {
    if (noticed) noticed->error = notice_->text;
    return written;
  }
  notice_.reset();
  synced_locked(booked_);
  journal_whole_ = clear_journal_locked();
  journal_size_ = 0;
  file_size_ = text.size();
  file_behind_ = false;
  unrecorded_ = false;
  return {};
}

Session* WorkState::noticed_locked() {
  if (!notice_) return nullptr;
  auto session = std::ranges::find(sessions_, notice_->task_id, &Session::task_id);
  if (session == sessions_.end() || session->error != notice_->text) return nullptr;
  return &*session;
}

void WorkState::mark_taken_in_locked(std::string_view text) {
  // A journal left behind, by a kill before its removal or a removal that failed, must not play
  // its lines again over the file that took them in. The leading line break ends a torn line.
  const fs::path journal = journal_path(path_);
  std::error_code error;
  if (keep_journal_aside_ || !fs::exists(journal, error)) return;
  if (append_durably(journal, "\n" + journal_line(TakenIn{file_fingerprint(text)})))
    journal_whole_ = false;
  else
    synced_locked(booked_);
}

bool WorkState::clear_journal_locked() {
  // A journal that did not read goes aside, not away: nobody knows what it recorded. When that
  // fails, it stays where it is, and the next write tries again.
  if (keep_journal_aside_) {
    if (keep_aside(journal_path(path_))) keep_journal_aside_ = false;
    return !keep_journal_aside_;
  }
  // Should the journal outlive this, its lines played again end in the file that took them in.
  std::error_code error;
  fs::remove(journal_path(path_), error);
  return !error;
}

bool WorkState::append_locked(std::string_view line, bool durably) {
  const fs::path journal = journal_path(path_);
  // A failed append may leave a beginning of the line, which the next line would join.
  if (durably ? append_durably(journal, line) : append_to_file(journal, line)) {
    journal_whole_ = false;
    return false;
  }
  journal_size_ += line.size();
  // The sync takes in every line before this one.
  if (durably) synced_locked(booked_);
  return true;
}

void WorkState::synced_locked(std::uint64_t through) {
  std::erase_if(unsynced_, [through](const auto& each) { return each.second <= through; });
}

std::expected<void, std::string> WorkState::journal_locked(const Booking& booking) {
  // Until work.json takes the booking in, the journal holds it, or only memory when neither file
  // could take it; the next write of work.json tries again.
  file_behind_ = true;
  // A journal that did not read takes no lines: work.json takes the booking and puts it aside.
  if (!keep_journal_aside_ && append_locked(journal_line(booking), false)) {
    unsynced_[booking.task_id] = ++booked_;
    return {};
  }
  auto written = write_locked();
  if (!written) unrecorded_ = true;
  return written;
}

std::expected<void, std::string> WorkState::sync_bookings() {
  std::uint64_t through = 0;
  {
    std::lock_guard lock(mutex_);
    if (unsynced_.empty()) return {};
    through = booked_;
  }
  // Lines appended meanwhile may go with these; a rewrite meanwhile took them all in.
  const std::error_code error = sync_(journal_path(path_));
  std::lock_guard lock(mutex_);
  const bool taken_in = std::ranges::none_of(
      unsynced_, [through](const auto& each) { return each.second <= through; });
  if (!error || taken_in) {
    synced_locked(through);
    return {};
  }
  auto written = write_locked();
  if (!written) unrecorded_ = true;
  return written;
}

bool WorkState::journal_takes_save_locked(std::size_t line_size) const {
  // Only a work.json this run wrote, holding every booking, is a list to play the save over; one
  // that must go aside, or anything else in its place, makes the save the rewrite that refuses.
  // Past work.json's size, the journal costs more to read than the rewrite that takes it in.
  if (keep_aside_ || keep_journal_aside_ || unrecorded_ || notice_ || !journal_whole_ ||
      journal_size_ + line_size > file_size_)
    return false;
  std::error_code error;
  return fs::symlink_status(path_, error).type() == fs::file_type::regular;
}

std::expected<void, std::string> WorkState::save_front_locked() {
  const std::string line = journal_line(Saved{sessions_.front()});
  // Saves wait in the journal for the rewrite that it outgrows, or for the next start: the end
  // of a flush takes in the bookings alone.
  if (journal_takes_save_locked(line.size()) && append_locked(line, true)) return {};
  return write_locked();
}

std::expected<void, std::string> WorkState::fold_journal() {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return loaded;
  if (!file_behind_) return {};
  return write_locked();
}

std::expected<void, std::string> WorkState::record_unrecorded() {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return loaded;
  if (!unrecorded_) return {};
  return write_locked();
}

void WorkState::hold_notice(std::uint64_t task_id, std::string text) {
  std::lock_guard lock(mutex_);
  auto session = std::ranges::find(sessions_, task_id, &Session::task_id);
  if (session == sessions_.end()) return;
  notice_ = Notice{task_id, text, session->error};
  session->error = std::move(text);
  // Its own write may fail the same way, which the flush has reported already.
  (void)write_locked();
}

}  // namespace brindle
