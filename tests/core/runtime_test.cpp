/*
 * Drives the runtime's coroutine tools from ordinary test threads. run_task runs a coroutine on a
 * Runtime and hands its result back to the calling thread, so each test can check the outcome as a
 * plain value.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "fakes/run_task.hpp"

namespace {

using namespace std::chrono_literals;
using brindle::Task;
namespace asio = brindle::asio;

using brindle::fakes::run_task;

TEST(Runtime, BlockingJobResumesTheCallerWithItsResult) {
  brindle::Runtime runtime(2, 2);
  auto caller = run_task(runtime, []() -> Task<bool> { co_return true; }());
  ASSERT_TRUE(caller);
  // The runtime comes in as a parameter because parameters are kept with the coroutine; a capture
  // would live in the lambda, a temporary.
  auto on_pool = run_task(runtime, [](brindle::Runtime& rt) -> Task<std::thread::id> {
    co_return co_await brindle::run_blocking(rt.blocking_pool(),
                                             [] { return std::this_thread::get_id(); });
  }(runtime));
  EXPECT_NE(on_pool, std::this_thread::get_id());
}

TEST(WakeSignal, StoresOnePermitHoweverOftenItIsWoken) {
  brindle::Runtime runtime(1, 1);
  brindle::WakeSignal signal(runtime.executor());
  signal.wake();
  signal.wake();
  EXPECT_TRUE(run_task(runtime, signal.wait_for(10s)));
  // The wait used up the one stored permit, so nothing is left to take although wake() ran twice.
  EXPECT_FALSE(signal.take()) << "the second wake-up was not stored";
}

TEST(WakeSignal, WaitEndsAtTheTimeoutWithoutAWakeUp) {
  brindle::Runtime runtime(1, 1);
  brindle::WakeSignal signal(runtime.executor());
  EXPECT_FALSE(run_task(runtime, signal.wait_for(1ms)));
}

TEST(WakeSignal, AWakeUpJustAfterAWaitTimedOutIsKeptForTheNext) {
  brindle::Runtime runtime(2, 1);
  brindle::WakeSignal signal(runtime.executor());
  // The timing differs from round to round, so the race is tried many times. A wake-up swallowed
  // by the wait that has just ended would make the 5-second wait return false.
  for (int round = 0; round < 50; ++round) {
    ASSERT_FALSE(run_task(runtime, signal.wait_for(1ms)));
    signal.wake();
    ASSERT_TRUE(run_task(runtime, signal.wait_for(5s))) << "round " << round;
  }
}

TEST(AsyncLock, LetsOneHolderInAtATimeAcrossAwaits) {
  brindle::Runtime runtime(4, 1);
  brindle::AsyncLock lock(runtime.executor());
  std::atomic<int> inside = 0;
  std::atomic<int> most = 0;
  auto holder = [&]() -> Task<int> {
    auto guard = co_await lock.lock();
    int now = ++inside;
    most = std::max(most.load(), now);
    // The guard is held across this suspension, which frees the worker thread and gives the other
    // holders time to try to enter.
    asio::steady_timer pause(co_await asio::this_coro::executor, 2ms);
    co_await pause.async_wait(asio::use_awaitable);
    --inside;
    co_return now;
  };
  std::vector<std::future<int>> runs;
  // Each run_task has its own thread, so eight holders compete for the lock on four workers.
  for (int i = 0; i < 8; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return run_task(runtime, holder()); }));
  for (auto& run : runs) run.get();
  EXPECT_EQ(most.load(), 1);
}

TEST(AsyncLock, TryLockFailsWhileHeldAndSucceedsAfter) {
  brindle::Runtime runtime(1, 1);
  brindle::AsyncLock lock(runtime.executor());
  {
    auto guard = lock.try_lock();
    ASSERT_TRUE(guard);
    // The lock is not recursive: a second try fails even on the thread that holds the guard.
    EXPECT_FALSE(lock.try_lock());
  }
  EXPECT_TRUE(lock.try_lock());
}

}  // namespace
