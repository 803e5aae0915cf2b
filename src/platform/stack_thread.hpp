#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace brindle {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to finish.
// Fails with the system's reason when the thread cannot be started.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> work);

}  // namespace brindle
