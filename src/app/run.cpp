#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/application.hpp"

namespace brindle {
namespace {

constexpr int kFatalExitCode = 101;
constexpr int kPhoneMinWidth = 320;

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return kFatalExitCode;
}

}  // namespace

int run(const RunOptions& options) {
  Application application;
  shell::ShellBuilder builder = application_shell(application, options);
  auto context = make_app_context();
  if (!context) return fatal(context.error());
  if (options.phone_agent) context->config.window.min_width = kPhoneMinWidth;
  auto app = std::move(builder).build(std::move(*context));
  if (!app) return fatal("error while running Brindlewick: " + app.error());
  int code = (*app)->run();
  // Closing the window ends the process: every change was saved when it was made, and tasks
  // still under way (a request that may take 30 s) must neither hold the process nor outlive
  // the state they use.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace brindle
