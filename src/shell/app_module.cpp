/*
 * Answers the page's questions about the application from its configuration, and about the web
 * engine from WebKitGTK itself.
 */
#include "shell/app_module.hpp"

#include <webkit2/webkit2.h>

namespace brindle::shell {

void AppModule::handle(ShellCall call) {
  const std::string& command = call.command;
  if (command == "version") return call.reply(json(config_.version));
  if (command == "name") return call.reply(json(config_.product_name));
  if (command == "identifier") return call.reply(json(config_.identifier));
  // Reports the library loaded at run time, not the headers: parts 2, 4 and 1 give "2.4.1".
  if (command == "shell_version") {
    return call.reply(json(std::to_string(webkit_get_major_version()) + "." +
                           std::to_string(webkit_get_minor_version()) + "." +
                           std::to_string(webkit_get_micro_version())));
  }
  call.reply(std::unexpected(json(not_available(call.name))));
}

}  // namespace brindle::shell
