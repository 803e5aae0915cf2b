#pragma once
// The process's own parts around the shell: the runtime, and the dispatcher that the setup
// hook makes once the window exists.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/run.hpp"
#include "core/app_context.hpp"
#include "core/dispatcher.hpp"
#include "shell/shell.hpp"

namespace brindle {

class Application {
 public:
  explicit Application(std::expected<std::filesystem::path, std::string> data_folder)
      : data_folder_(std::move(data_folder)) {}

  // The application data folder, or why it could not be found.
  const std::expected<std::filesystem::path, std::string>& data_folder() const {
    return data_folder_;
  }
  std::expected<void, std::string> setup(AppHandle& handle);
  // The shell serves no command before the setup hook has returned.
  void dispatch(Invocation call) { dispatcher_->dispatch(std::move(call)); }

 private:
  std::expected<std::filesystem::path, std::string> data_folder_;
  Runtime runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The shell with the link opener, notification and file dialog plugins, in that order, the
// setup hook and the command handler of `application`.
shell::ShellBuilder application_shell(Application& application, const RunOptions& options);

// The application context, made on a thread of its own with an 8 MiB stack. The error is the
// fatal message.
std::expected<AppContext, std::string> make_app_context();

}  // namespace brindle
