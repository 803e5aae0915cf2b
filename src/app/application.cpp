/*
 * Joins the setup hook, the dispatcher and the shell's plugins. application_shell only records
 * callbacks; when the shell calls the setup one, Application::setup makes the states and then the
 * dispatcher, which later invocations go through. make_app_context works apart from these and
 * yields the context the shell is built with.
 */
#include "app/application.hpp"

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "platform/folders.hpp"
#include "platform/libsecret_store.hpp"
#include "platform/open_url.hpp"
#include "platform/stack_thread.hpp"
#include "shell/dialog_plugin.hpp"
#include "shell/notification_plugin.hpp"
#include "shell/opener_plugin.hpp"

namespace brindle {

std::expected<void, std::string> Application::setup(AppHandle& handle) {
  auto states = setup_hook({data_folder_, tkh_data_dir(), std::make_shared<LibsecretStore>(),
                            runtime_, handle.events()});
  // Returns before dispatcher_ is set, so after a failed setup it is still null and dispatch()
  // must not be called.
  if (!states) return std::unexpected(states.error());
  dispatcher_ = std::make_unique<Dispatcher>(
      AppServices{runtime_, handle.events(), open_with_default_handler}, application_commands());
  dispatcher_->manage(managed_states(*states));
  return {};
}

// The callbacks hold `application` by reference, so it must outlive the builder and the shell
// built from it.
shell::ShellBuilder application_shell(Application& application, const RunOptions& options) {
  shell::ShellBuilder builder;
  builder.plugin(std::make_unique<shell::OpenerPlugin>())
      .plugin(std::make_unique<shell::NotificationPlugin>())
      .plugin(std::make_unique<shell::DialogPlugin>(options.dialog_answer))
      .setup([&application](AppHandle& handle) { return application.setup(handle); })
      .commands([&application](Invocation call) { application.dispatch(std::move(call)); })
      .automation(options.automation)
      .user_agent(options.phone_agent);
  return builder;
}

std::expected<AppContext, std::string> make_app_context() {
  constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;
  AssetStore assets(embedded_asset_table());
  // Begins as an error, so a context that was never generated cannot pass for a made one.
  std::expected<AppContext, std::string> context = std::unexpected(std::string("not made"));
  auto started = run_on_thread_with_stack(kContextStackBytes, [&] {
    context = generate_app_context(assets, embedded_window_icon_png());
  });
  if (!started)
    return std::unexpected("unable to create thread with 8MiB stack: " + started.error());
  if (!context)
    return std::unexpected("failed to generate the application context: " + context.error());
  return context;
}

}  // namespace brindle
