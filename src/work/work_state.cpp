#include "work/work_state.hpp"

#include "core/atomic_file.hpp"
#include "core/kept_aside.hpp"
#include "core/read_whole_file.hpp"
#include "core/system_error_text.hpp"

namespace fs = std::filesystem;

namespace brindle {

LoadedWork load_work_file(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) {
    std::error_code ignored;
    return {{}, fs::exists(path, ignored)};
  }
  auto sessions = work_file_from_text(*bytes);
  if (!sessions) return {{}, true};
  return {*std::move(sessions), false};
}

std::expected<void, std::string> write_work_file(const fs::path& path, const Sessions& sessions) {
  fs::path folder = path.parent_path();
  std::error_code error;
  if (!folder.empty()) fs::create_directories(folder, error);
  if (error)
    return std::unexpected("cannot create " + folder.string() + ": " + system_error_text(error));
  if (auto error = write_file_atomically(path, work_file_text(sessions)))
    return std::unexpected("cannot write " + path.string() + ": " + system_error_text(error));
  return {};
}

void cut_sessions(Sessions& sessions) {
  // From the least recently saved towards the front, which stays: it is the session saved last.
  for (std::size_t i = sessions.size(); sessions.size() > kSessionCap && --i > 0;) {
    if (sessions[i].pending_writes.empty()) sessions.erase(sessions.begin() + i);
  }
}

std::expected<void, std::string> WorkState::write_locked() {
  // An unreadable work.json goes aside before the first write replaces it, so nothing of it is
  // destroyed, nor anything kept aside before.
  if (keep_aside_) {
    if (auto kept = keep_aside(path_); !kept) return kept;
    keep_aside_ = false;
  }
  return write_work_file(path_, sessions_);
}

}  // namespace brindle
