#pragma once
// The commands the application answers, each under its exact name: the quick local ones inline
// on the main thread, the rest as tasks on the runtime. Each area registers its own.

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/command.hpp"
#include "core/command_args.hpp"
#include "core/event_sink.hpp"
#include "core/links.hpp"
#include "core/managed_state.hpp"
#include "core/runtime.hpp"

namespace brindle {

struct AppServices {
  Runtime& runtime;
  EventSink& events;
  LinkOpener open_url;
};

// What a command body gets: its arguments, the managed states and the services.
class CommandContext {
 public:
  CommandContext(std::string name, json args, std::shared_ptr<const ManagedStates> managed,
                 AppServices& services)
      : name_(name),
        args_(std::move(name), std::move(args)),
        managed_(std::move(managed)),
        services_(&services) {}

  const std::string& name() const { return name_; }
  const CommandArgs& args() const { return args_; }
  AppServices& services() const { return *services_; }

  // The managed state of type T, or the message that it is not managed yet.
  template <class T>
  std::expected<std::shared_ptr<T>, json> managed() const {
    if (auto state = managed_ ? managed_->find<T>() : nullptr) return state;
    return std::unexpected(json("state not managed for field `" + std::string(T::kManagedName) +
                                "` on command `" + name_ +
                                "`. You must call `.manage()` before using this command"));
  }

 private:
  std::string name_;
  CommandArgs args_;
  std::shared_ptr<const ManagedStates> managed_;
  AppServices* services_;
};

using InlineBody = CommandResult (*)(const CommandContext&);
using TaskBody = Task<CommandResult> (*)(CommandContext);
// A task that is mostly one blocking exchange with a service (a page call). It starts on the
// blocking pool, where the exchange then runs without a further hop; every other task starts on
// the runtime's workers, so that exchanges waiting on a slow service never hold it up.
// `on_main_loop`, when given, is tried first on the main loop: it takes the call when it can
// answer it without ever blocking the loop (moving the reply away) and says whether it did.
struct ExchangeBody {
  TaskBody body;
  bool (*on_main_loop)(const CommandContext&, Reply&) = nullptr;
};
using CommandBody = std::variant<InlineBody, TaskBody, ExchangeBody>;

struct CommandEntry {
  std::string name;
  CommandBody body;
};

class CommandRegistry {
 public:
  // A name registered twice is a fault of the program: std::logic_error.
  void add(std::string_view name, CommandBody body);
  // None for a name nobody registered.
  const CommandBody* find(std::string_view name) const;
  // In the order they were registered.
  const std::vector<CommandEntry>& entries() const { return entries_; }

 private:
  std::vector<CommandEntry> entries_;
};

}  // namespace brindle
