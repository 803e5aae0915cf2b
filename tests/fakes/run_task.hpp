#pragma once
// Runs a task on a runtime from a plain thread and waits for its result.

#include <future>
#include <type_traits>

#include "core/runtime.hpp"

namespace brindle::fakes {

template <class T>
T run_task(Runtime& runtime, Task<T> task) {
  std::promise<T> result;
  auto answered = result.get_future();
  runtime.spawn([](Task<T> task, std::promise<T>& result) -> Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      result.set_value();
    } else {
      result.set_value(co_await std::move(task));
    }
  }(std::move(task), result));
  return answered.get();
}

}  // namespace brindle::fakes
