#pragma once
// The asynchronous runtime: worker threads for command tasks and the background loops, a
// blocking pool for jobs that wait on the disk or the system, and the few primitives they share.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace brindle {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  explicit Runtime(unsigned workers = 4, unsigned blocking_threads = 8);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a task that nothing waits for; it runs to its end or until the runtime stops.
  void spawn(Task<void> task);
  // The same on the blocking pool, for a task that is mostly a blocking call (a service exchange)
  // and should make it on its own thread: each hop to another thread costs a wake-up.
  void spawn_blocking(Task<void> task);

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  asio::thread_pool blocking_;
  std::vector<std::jthread> workers_;
};

// Runs `job` on the blocking pool and resumes the caller on its own executor with the result.
template <class Job>
Task<std::invoke_result_t<Job>> run_blocking(asio::thread_pool& pool, Job job) {
  using Result = std::invoke_result_t<Job>;
  auto resume_on = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [&pool, resume_on](auto handler, Job job) {
        asio::post(pool, [handler = std::move(handler), job = std::move(job), resume_on]() mutable {
          asio::post(resume_on, [handler = std::move(handler), result = job()]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(job));
}

// A wake-up that stores at most one permit: waking a loop that is busy makes its next wait
// return at once, however often it was woken meanwhile.
class WakeSignal {
 public:
  explicit WakeSignal(const asio::any_io_executor& executor);
  void wake();
  // Waits for a wake-up or until `timeout` passes; true when woken.
  Task<bool> wait_for(std::chrono::steady_clock::duration timeout);
  // True when a wake-up was stored, which this call takes.
  bool take();

 private:
  // The flag is the wake-up; the doorbell only ends a wait early. A doorbell can be taken by a
  // receive that its timer already ended, so it never carries the wake-up itself.
  std::atomic<bool> woken_{false};
  asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell_;
};

// An asynchronous lock with one permit. Held across awaits, unlike a mutex; released when the
// guard goes.
class AsyncLock {
 public:
  class Guard {
   public:
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->release();
    }

   private:
    AsyncLock* lock_;
  };

  explicit AsyncLock(const asio::any_io_executor& executor);
  Task<Guard> lock();
  // The guard when the lock is free now; nothing otherwise.
  std::optional<Guard> try_lock();

 private:
  void release();
  asio::experimental::concurrent_channel<void(boost::system::error_code)> permit_;
};

}  // namespace brindle
