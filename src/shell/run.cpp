/*
 * Starts the application and returns the exit code of the process. It gives the shell builder the
 * plugins, a setup hook and a command handler, makes the application context on a thread with a
 * stack of its own size, then builds the shell and runs it. Both hooks refer to the Application
 * held in run(), which is declared before the builder and the app and so outlives them.
 */
#include "shell/run.hpp"

#include <cstdio>

#include "core/app_context.hpp"
#include "core/dispatcher.hpp"
#include "core/setup.hpp"
#include "platform/folders.hpp"
#include "platform/libsecret_store.hpp"
#include "platform/open_url.hpp"
#include "platform/stack_thread.hpp"
#include "shell/dialog_plugin.hpp"
#include "shell/notification_plugin.hpp"
#include "shell/opener_plugin.hpp"
#include "shell/shell.hpp"

namespace brindle {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kFatalExitCode = 101;

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kFatalExitCode;
}

// What lives for the whole process once the shell is built.
struct Application {
  Runtime runtime;
  // Null until setup() succeeds. dispatch() does not check it, and relies on ShellApp::run()
  // returning before the main loop when setup fails.
  std::unique_ptr<Dispatcher> dispatcher;

  std::expected<void, std::string> setup(AppHandle& handle) {
    auto managed = setup_hook(
        {app_data_folder(), tkh_data_dir(), std::make_shared<LibsecretStore>(), runtime, handle.events()});
    if (!managed) return std::unexpected(managed.error());
    dispatcher = std::make_unique<Dispatcher>(AppServices{runtime, handle.events(), open_with_default_handler});
    dispatcher->manage(*managed);
    return {};
  }

  // The shell serves no command before the setup hook has returned.
  void dispatch(Invocation call) { dispatcher->dispatch(std::move(call)); }
};

}  // namespace

int run(const RunOptions& options) {
  Application application;
  shell::ShellBuilder builder;
  builder.plugin(std::make_unique<shell::OpenerPlugin>())
      .plugin(std::make_unique<shell::NotificationPlugin>())
      .plugin(std::make_unique<shell::DialogPlugin>())
      .setup([&application](AppHandle& handle) { return application.setup(handle); })
      .commands([&application](Invocation call) { application.dispatch(std::move(call)); })
      .automation(options.automation);

  // Declared before the context and the app, so it is destroyed after them.
  AssetStore assets(embedded_asset_table());
  // Starts as an error because the value is assigned on the other thread; it is read only once
  // `started` has been checked.
  std::expected<AppContext, std::string> context = std::unexpected(std::string("not made"));
  auto started = run_on_thread_with_stack(kContextStackBytes, [&] {
    context = generate_app_context(assets, embedded_window_icon_png());
  });
  if (!started) return fatal("unable to create thread with 8MiB stack: " + started.error());
  if (!context) return fatal("failed to generate the application context: " + context.error());

  auto app = std::move(builder).build(std::move(*context));
  if (!app) return fatal("error while running Brindlewick: " + app.error());
  return (*app)->run();
}

}  // namespace brindle
