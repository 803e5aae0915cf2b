// The fake companion as a program of its own: writes hook.json into the given TKH data folder,
// prints its path on its first line of output, then plays TKH until it is interrupted or
// terminated.
//
//   brindle-fake-tkh <TKH data folder> [--consent-after <ms>] [--refuse]
//                    [--event <method> <payload JSON>]...
//
// --consent-after: its user consents after that many milliseconds; --refuse: its user refuses;
// --event: an event frame sent right after each welcome.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "fakes/fake_companion.hpp"

namespace {

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s <TKH data folder> [--consent-after <ms>] [--refuse] "
               "[--event <method> <payload JSON>]...\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(argv[0]);
  brindle::fakes::FakeCompanionScript script;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--consent-after" && i + 1 < argc) {
      script.welcome_delay = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (arg == "--refuse") {
      script.welcome = brindle::fakes::refusal_welcome();
    } else if (arg == "--event" && i + 2 < argc) {
      auto payload = nlohmann::ordered_json::parse(argv[i + 2], nullptr, false);
      if (payload.is_discarded()) return usage(argv[0]);
      script.events_after_welcome.push_back(
          {{"t", "event"}, {"method", argv[i + 1]}, {"payload", payload}});
      i += 2;
    } else {
      return usage(argv[0]);
    }
  }

  // Wait for the signals here rather than in a handler.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  brindle::fakes::FakeCompanion fake(argv[1], std::move(script));
  std::printf("%s\n", fake.hook_file().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
