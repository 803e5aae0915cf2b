#pragma once
// The desktop shell: one frameless window with the page served from the embedded assets,
// the bridge, the shell's modules and the plugins.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.hpp"
#include "core/app_handle.hpp"
#include "core/command.hpp"
#include "shell/shell_module.hpp"

namespace brindle::shell {

class ShellApp;

class ShellBuilder {
 public:
  ShellBuilder& plugin(std::unique_ptr<ShellPlugin> plugin);
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& commands(CommandHandler handler);
  // Lets WebKitWebDriver take over the one web view.
  ShellBuilder& automation(bool allowed);
  // The user agent the web view gives; none keeps WebKit's own.
  ShellBuilder& user_agent(std::optional<std::string> agent);

  std::expected<std::unique_ptr<ShellApp>, std::string> build(AppContext context) &&;

 private:
  std::vector<std::unique_ptr<ShellPlugin>> plugins_;
  SetupHook setup_;
  CommandHandler commands_;
  bool automation_ = false;
  std::optional<std::string> user_agent_;
};

class ShellApp {
 public:
  struct Parts;
  explicit ShellApp(std::unique_ptr<Parts> parts);
  ~ShellApp();

  // Creates the window, calls the setup hook and runs the event loop until the window closes.
  // Returns the process's exit code.
  int run();
  // Brings the window forward, once it exists.
  void present();

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace brindle::shell
