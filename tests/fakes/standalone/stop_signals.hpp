#pragma once
// The standalone fakes wait for SIGINT or SIGTERM in main rather than in a handler.

#include <pthread.h>
#include <signal.h>

namespace brindle::fakes {

// Blocks the stop signals in this thread and every thread started after it; call it first.
inline sigset_t block_stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return stop;
}

inline void wait_for_stop(const sigset_t& stop) {
  int signal = 0;
  sigwait(&stop, &signal);
}

}  // namespace brindle::fakes
