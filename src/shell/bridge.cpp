#include "shell/bridge.hpp"

#include <memory>

#include "core/reply_envelope.hpp"
#include "platform/main_thread.hpp"
#include "shell/webkit_handle.hpp"

namespace brindle::shell {
namespace {

// Keeps the page's pending promise until the answer arrives, from whichever thread.
class PageReply {
 public:
  PageReply(JSCValue* message, WebKitScriptMessageReply* reply)
      : context_(GObjectPtr<JSCContext>::ref(jsc_value_get_context(message))),
        reply_(ScriptMessageReplyPtr::ref(reply)) {}
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply() {
    // WebKit's objects are let go on the main thread only.
    post_to_main([reply = std::move(reply_), context = std::move(context_)] {});
  }

  // Main thread only. The envelope goes as its JSON text, which the page parses: WebKit's reply
  // channel does not keep the members of an object in order. The text is lent to the script
  // string as bytes: an answer of megabytes of ASCII is then copied once, where a C string is
  // widened and narrowed again first.
  void answer(std::string envelope) {
    auto bytes = bytes_of(std::move(envelope));
    auto value =
        GObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(context_.get(), bytes.get()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  GObjectPtr<JSCContext> context_;
  ScriptMessageReplyPtr reply_;
};

Reply reply_to_page(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto page = std::make_shared<PageReply>(message, reply);
  // The answer takes the page's reply with it, so the reply is let go on the main thread once
  // answered, not wherever the command's task ends, which would post once more to let it go.
  return [page](CommandResult result) mutable {
    if (!page) return;  // answered already
    post_to_main([page = std::move(page), text = envelope_text(std::move(result))]() mutable {
      page->answer(std::move(text));
    });
  };
}

}  // namespace

bool is_app_address(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() &&
         uri[kAppOrigin.size()] == '/';
}

Bridge::Bridge(WebKitWebView* view, WebKitUserContentManager* content, const Capability& capability,
               std::string window_label, CommandHandler commands)
    : view_(view),
      capability_(capability),
      window_label_(std::move(window_label)),
      commands_(std::move(commands)) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  message_handler_ = SignalConnection(content, "script-message-with-reply-received::ipc",
                                      G_CALLBACK(on_message), this);
}

void Bridge::add_module(ShellModule& module) {
  modules_.emplace(std::string(module.name()), &module);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  Reply answer = reply_to_page(message, reply);
  CharsHandle text(jsc_value_to_json(message, 0));
  json call = json::parse(text ? text.get() : "", nullptr, false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    answer(std::unexpected(json("invalid message: expected {cmd, args}")));
    return TRUE;
  }
  json args =
      call.contains("args") && call["args"].is_object() ? std::move(call["args"]) : json::object();
  static_cast<Bridge*>(self)->dispatch(call["cmd"].get<std::string>(), std::move(args),
                                       std::move(answer));
  return TRUE;
}

void Bridge::dispatch(const std::string& name, json args, Reply reply) {
  const char* uri = webkit_web_view_get_uri(view_);
  bool local_page = uri && is_app_address(uri);

  if (!name.starts_with("plugin:")) {
    // Only the app's own page reaches the application's commands.
    if (!local_page) return reply(std::unexpected(json("Command " + name + " not allowed by ACL")));
    return commands_({name, std::move(args), std::move(reply)});
  }
  if (auto allowed = check_shell_command(capability_, name, window_label_, local_page); !allowed) {
    return reply(std::unexpected(json(allowed.error())));
  }
  std::string_view qualified = std::string_view(name).substr(std::string_view("plugin:").size());
  auto bar = qualified.find('|');
  auto module = modules_.find(qualified.substr(0, bar));
  if (bar == std::string_view::npos || module == modules_.end()) {
    return reply(std::unexpected(json(not_available(name))));
  }
  module->second->handle(
      {name, std::string(qualified.substr(bar + 1)), std::move(args), std::move(reply)});
}

}  // namespace brindle::shell
