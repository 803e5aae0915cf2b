#pragma once
// Routes each of the application's 44 commands by its exact name to its body: the quick local
// ones inline on the main thread, the rest as tasks on the runtime.

#include <memory>
#include <string_view>
#include <variant>

#include "core/command.hpp"
#include "core/command_args.hpp"
#include "core/links.hpp"
#include "core/managed_state.hpp"
#include "core/runtime.hpp"

namespace brindle {

struct AppServices {
  Runtime& runtime;
  EventSink& events;
  LinkOpener open_url;
};

// What a command body gets: its arguments, the managed state and the services.
class CommandContext {
 public:
  CommandContext(std::string name, json args, std::shared_ptr<const ManagedState> managed, AppServices& services)
      : name_(name), args_(std::move(name), std::move(args)), managed_(std::move(managed)), services_(&services) {}

  const std::string& name() const { return name_; }
  const CommandArgs& args() const { return args_; }
  AppServices& services() const { return *services_; }

  std::expected<std::shared_ptr<AppState>, json> state() const { return need(&ManagedState::state, "state"); }
  std::expected<std::shared_ptr<DeskState>, json> desk() const { return need(&ManagedState::desk, "desk"); }
  std::expected<std::shared_ptr<WorkState>, json> work() const { return need(&ManagedState::work, "work"); }
  std::expected<std::shared_ptr<HookState>, json> hook() const { return need(&ManagedState::hook, "hook"); }

 private:
  template <class T>
  std::expected<std::shared_ptr<T>, json> need(std::shared_ptr<T> ManagedState::*member, std::string_view state_name) const {
    if (managed_ && (*managed_).*member) return (*managed_).*member;
    return std::unexpected(json("state not managed for field `" + std::string(state_name) + "` on command `" + name_ +
                                "`. You must call `.manage()` before using this command"));
  }

  std::string name_;
  CommandArgs args_;
  std::shared_ptr<const ManagedState> managed_;
  AppServices* services_;
};

using InlineBody = CommandResult (*)(const CommandContext&);
using TaskBody = Task<CommandResult> (*)(CommandContext);

struct CommandEntry {
  std::string_view name;
  std::variant<InlineBody, TaskBody> body;
};

class Dispatcher {
 public:
  explicit Dispatcher(AppServices services);

  // Registered by the setup hook; until then every body that needs state fails.
  void manage(std::shared_ptr<const ManagedState> managed) { managed_ = std::move(managed); }

  // The shell's command handler. Called on the main thread.
  void dispatch(Invocation call);

 private:
  AppServices services_;
  std::shared_ptr<const ManagedState> managed_;
};

// The table of the 44 commands.
std::span<const CommandEntry> command_table();

}  // namespace brindle
