#pragma once
// Lets a test see whether a command woke the desk loop. The loop takes every wake-up it waits
// for, so one can be seen only while the loop cannot wait: the harness's workers are held, and
// a wake-up the loop would still take is spent first. From then on the wake signal holds a
// wake-up exactly when something woke the desk. An asynchronous command is called meanwhile
// through AppHarness::call_beside_held_loops.

#include <latch>
#include <memory>

#include "fakes/app_harness.hpp"

namespace brindle::fakes {

class HeldDeskLoop {
 public:
  explicit HeldDeskLoop(AppHarness& app) : signal_(app.managed().desk->wake_signal()) {
    for (int i = 0; i < kHarnessWorkers; ++i) {
      asio::post(app.runtime.executor(), [latches = latches_] {
        latches->held.count_down();
        latches->release.wait();
      });
    }
    latches_->held.wait();
    signal_.take();
    signal_.wake();
    signal_.take();
  }
  HeldDeskLoop(const HeldDeskLoop&) = delete;
  HeldDeskLoop& operator=(const HeldDeskLoop&) = delete;
  ~HeldDeskLoop() { latches_->release.count_down(); }

  bool woken() { return signal_.take(); }

 private:
  static constexpr int kHarnessWorkers = AppHarness::kWorkers;
  struct Latches {
    std::latch held{kHarnessWorkers};
    std::latch release{1};
  };
  std::shared_ptr<Latches> latches_ = std::make_shared<Latches>();
  WakeSignal& signal_;
};

}  // namespace brindle::fakes
