#include "platform/process_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

extern char** environ;

namespace brindle {
namespace {

std::error_code system_error(int number) { return {number, std::system_category()}; }

// posix_spawn's C objects, each destroyed with its owner.
class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // 0 or the error number.
  int prepare() {
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      int flags = stream == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (int failed = ::posix_spawn_file_actions_addopen(&actions_, stream, "/dev/null", flags, 0))
        return failed;
    }
    // Descriptors opened without close-on-exec (Asio's sockets) must not live on in the program.
    if (int failed = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1))
      return failed;
    // A signal this process blocks or ignores must not stay blocked or ignored in the program.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    if (int failed = ::posix_spawnattr_setsigmask(&attributes_, &none)) return failed;
    if (int failed = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return failed;
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    return ::posix_spawnattr_setflags(&attributes_, flags);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Waits for the program once it is known; 0 when it never started.
void reap(std::future<pid_t> started) {
  pid_t child = started.get();
  if (child <= 0) return;
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ignored;
  // A NUL would end the path the system sees early.
  return path.native().find('\0') == std::string::npos &&
         std::filesystem::is_regular_file(path, ignored) && ::access(path.c_str(), X_OK) == 0;
}

std::expected<void, std::error_code> start_detached(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) {
  SpawnSettings settings;
  if (int failed = settings.prepare()) return std::unexpected(system_error(failed));
  std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> owned = args;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The reaper starts first: once the program runs, nothing may fail and leave it unreaped.
  std::promise<pid_t> started;
  try {
    std::thread(reap, started.get_future()).detach();
  } catch (const std::system_error& failed) {
    return std::unexpected(failed.code());
  }
  pid_t child = 0;
  int failed = ::posix_spawn(&child, path.c_str(), settings.actions(), settings.attributes(),
                             argv.data(), environ);
  started.set_value(failed ? 0 : child);
  if (failed) return std::unexpected(system_error(failed));
  return {};
}

}  // namespace brindle
