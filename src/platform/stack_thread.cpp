/*
 * Runs a task on a joinable thread whose stack size the caller sets, and blocks until it ends.
 */
#include "platform/stack_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace brindle {

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (error == 0) {
    // `work` is passed by address, not copied: the join below keeps this frame, and so the
    // function object, alive until the thread is done.
    error = pthread_create(
        &thread, &attributes,
        [](void* task) -> void* {
          (*static_cast<std::function<void()>*>(task))();
          return nullptr;
        },
        &work);
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace brindle
