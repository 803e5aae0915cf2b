#pragma once

#include <functional>

namespace brindle {

// Runs `task` on the main thread's event loop, from any thread.
void post_to_main(std::function<void()> task);

}  // namespace brindle
