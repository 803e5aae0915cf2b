#pragma once
// The page's one way in: the "ipc" message handler. Shell commands are checked against the
// capability and go to their module; every other name goes to the application, unchecked.

#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "core/capability.hpp"
#include "core/command.hpp"
#include "platform/glib_handle.hpp"
#include "shell/shell_module.hpp"

namespace brindle::shell {

inline constexpr std::string_view kAppOrigin = "brindle://localhost";

// True for addresses of the application's own origin.
bool is_app_address(std::string_view uri);

class Bridge {
 public:
  Bridge(WebKitWebView* view, WebKitUserContentManager* content, const Capability& capability,
         std::string window_label, CommandHandler commands);
  void add_module(ShellModule& module);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void dispatch(const std::string& name, json args, Reply reply);

  WebKitWebView* view_;
  const Capability& capability_;
  std::string window_label_;
  CommandHandler commands_;
  std::map<std::string, ShellModule*, std::less<>> modules_;
  SignalConnection message_handler_;  // carries `this`
};

}  // namespace brindle::shell
