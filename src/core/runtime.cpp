/*
 * Runs coroutines on two sets of threads, an io_context served by the workers and a pool for
 * blocking jobs, and builds a wake-up and a lock on channels that hold one message. In both
 * primitives a send to a full channel changes nothing, which keeps repeated wakes down to one.
 */
#include "core/runtime.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <cstdio>
#include <exception>

namespace brindle {

// The work guard keeps run() from returning while no task is queued; without it the workers could
// end before the first spawn.
Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : keep_running_(io_.get_executor()), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  // Both sides are told to stop before either is joined, so neither join waits for the queued work
  // to run out.
  io_.stop();
  blocking_.stop();
  workers_.clear();  // joins
  blocking_.join();
}

namespace {

// Tasks report failures as values; an escaped exception is a bug, and must not end the process.
void report_escaped(const std::exception_ptr& failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "task ended by an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "task ended by an exception\n");
  }
}

}  // namespace

void Runtime::spawn(Task<void> task) { asio::co_spawn(io_, std::move(task), report_escaped); }

void Runtime::spawn_blocking(Task<void> task) {
  asio::co_spawn(blocking_, std::move(task), report_escaped);
}

WakeSignal::WakeSignal(const asio::any_io_executor& executor) : doorbell_(executor, 1) {}

void WakeSignal::wake() {
  // The flag is set before the ring, so a waiter that the ring resumes finds it.
  woken_.store(true);
  doorbell_.try_send(boost::system::error_code{});
}

bool WakeSignal::take() {
  while (doorbell_.try_receive([](boost::system::error_code) {})) {
  }
  return woken_.exchange(false);
}

Task<bool> WakeSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  if (take()) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  co_await asio::experimental::make_parallel_group(doorbell_.async_receive(asio::deferred),
                                                   timer.async_wait(asio::deferred))
      .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return take();
}

AsyncLock::AsyncLock(const asio::any_io_executor& executor) : permit_(executor, 1) {
  // The lock starts free: the permit lies in the channel, and locking means receiving it.
  permit_.try_send(boost::system::error_code{});
}

Task<AsyncLock::Guard> AsyncLock::lock() {
  co_await permit_.async_receive(asio::use_awaitable);
  co_return Guard(this);
}

std::optional<AsyncLock::Guard> AsyncLock::try_lock() {
  if (permit_.try_receive([](boost::system::error_code) {})) return Guard(this);
  return std::nullopt;
}

void AsyncLock::release() { permit_.try_send(boost::system::error_code{}); }

}  // namespace brindle
