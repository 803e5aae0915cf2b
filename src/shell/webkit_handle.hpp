#pragma once
// The WebKit types the shell holds, in the process's one ownership vocabulary.

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "platform/glib_handle.hpp"

namespace brindle::shell {

using ScriptMessageReplyPtr = RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                                     webkit_script_message_reply_unref>;
using UserScriptPtr = RefPtr<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

// The text's bytes, owned by the GBytes from here on, without a copy.
inline BytesPtr bytes_of(std::string text) {
  auto* held = new std::string(std::move(text));
  return BytesPtr::adopt(g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      held));
}

}  // namespace brindle::shell
