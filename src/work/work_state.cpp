#include "work/work_state.hpp"

#include "core/atomic_file.hpp"
#include "core/read_whole_file.hpp"
#include "core/system_error_text.hpp"

namespace fs = std::filesystem;

namespace brindle {
namespace {

// An unreadable work.json goes aside before the first write replaces it, so nothing of it is
// destroyed; a file that vanished meanwhile needs nothing.
std::expected<void, std::string> keep_aside(const fs::path& path) {
  fs::path aside = path;
  aside += ".unreadable";
  std::error_code error;
  fs::rename(path, aside, error);
  if (error && error != std::errc::no_such_file_or_directory)
    return std::unexpected("cannot write " + aside.string() + ": " + system_error_text(error));
  return {};
}

}  // namespace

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
  for (auto it = sessions.end(); sessions.size() > kSessionCap && it != sessions.begin();) {
    --it;
    if (it->pending_writes.empty()) it = sessions.erase(it);
  }
}

std::expected<void, std::string> WorkState::write_locked() {
  if (keep_aside_) {
    if (auto kept = keep_aside(path_); !kept) return kept;
    keep_aside_ = false;
  }
  return write_work_file(path_, sessions_);
}

}  // namespace brindle
