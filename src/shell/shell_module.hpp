#pragma once
// A module of the shell's own "plugin:" commands, such as "window" or "dialog".

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "core/command.hpp"

namespace brindle::shell {

struct ShellCall {
  std::string name;     // the full name as sent, "plugin:window|close"
  std::string command;  // the module's command, "close"
  json args;
  Reply reply;
};

class ShellModule {
 public:
  virtual ~ShellModule() = default;
  virtual std::string_view name() const = 0;
  // Answers one command the capability granted; runs on the main thread.
  virtual void handle(ShellCall call) = 0;
};

// A module registered with the builder, which may add a script to every page.
class ShellPlugin : public ShellModule {
 public:
  virtual std::string_view page_script() const { return {}; }
  // Called once the window exists.
  virtual void attach(GtkWindow*) {}
};

// A text argument, or "" when it is missing or not a text.
inline std::string string_arg(const json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The answer to a granted command this application does not implement.
inline std::string not_available(std::string_view name) {
  return "Command " + std::string(name) + " is not available in this application";
}

}  // namespace brindle::shell
