#pragma once

#include <functional>

namespace brindle {

// Records the calling thread as the one that runs the GTK main loop; called once at start.
void mark_main_thread();

// Whether the calling thread holds the default main context now: it runs the main loop (or, in
// tests, holds the context while it waits for an answer), so sources attached there run on it.
bool runs_main_loop();

// Runs `task` on the main thread: at once when called there, otherwise queued to the main
// context, where it waits until the main loop runs it (never run on the calling thread).
void post_to_main(std::function<void()> task);

}  // namespace brindle
