#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/application.hpp"
#include "platform/folders.hpp"
#include "shell/folder_owner.hpp"

namespace brindle {
namespace {

constexpr int kFatalExitCode = 101;
constexpr int kAlreadyRunningExitCode = 1;
constexpr int kPhoneMinWidth = 320;

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kFatalExitCode;
}

}  // namespace

int run(const RunOptions& options) {
  Application application(app_data_folder(kIdentifier));
  shell::ShellBuilder builder = application_shell(application, options);
  auto context = make_app_context();
  if (!context) return fatal(context.error());
  if (options.phone_agent) context->config.window.min_width = kPhoneMinWidth;
  auto app = std::move(builder).build(std::move(*context));
  if (!app) return fatal("error while running Brindlewick: " + app.error());
  // Before any file of the folder is read or written, and before a window shows: a second start
  // on the folder hands over to the process that owns it. An unresolved folder fails the setup
  // hook, which says why.
  shell::FolderOwner owner;
  if (const auto& data = application.data_folder()) {
    auto owned = shell::own_data_folder(*data, kIdentifier, [&shell = **app] { shell.present(); });
    if (!owned) {
      if (const auto* refused = std::get_if<std::string>(&owned.error()))
        return fatal("error while running Brindlewick: " + *refused);
      const auto& elsewhere = std::get<shell::OwnedElsewhere>(owned.error());
      if (!elsewhere.failure) return 0;
      std::fprintf(stderr, "%s\n", elsewhere.failure->c_str());
      return kAlreadyRunningExitCode;
    }
    owner = *std::move(owned);
  }
  int code = (*app)->run();
  // Closing the window ends the process: every change was saved when it was made, and tasks
  // still under way (a request that may take 30 s) must neither hold the process nor outlive
  // the state they use.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace brindle
