#pragma once
// Routes each command by its exact name to the body registered for it: inline bodies on the
// main thread, task bodies on the runtime, exchange bodies on its blocking pool.

#include <memory>

#include "core/command_registry.hpp"

namespace brindle {

// Runs `task` on the runtime's blocking pool and hands `reply` what it comes to; a task that
// throws answers with the failure's text.
void reply_from_pool(Runtime& runtime, Task<CommandResult> task, Reply reply);

class Dispatcher {
 public:
  Dispatcher(AppServices services, CommandRegistry commands);

  // Registered by the setup hook; until then every body that needs state fails.
  void manage(std::shared_ptr<const ManagedStates> managed) { managed_ = std::move(managed); }

  // The shell's command handler. Called on the main thread, which runs the main loop.
  void dispatch(Invocation call);

 private:
  AppServices services_;
  CommandRegistry commands_;
  std::shared_ptr<const ManagedStates> managed_;
};

}  // namespace brindle
