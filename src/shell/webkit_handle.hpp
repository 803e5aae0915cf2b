#pragma once
// The WebKit types the shell holds, in the process's one ownership vocabulary.

#include <webkit2/webkit2.h>

#include "platform/glib_handle.hpp"

namespace brindle::shell {

using ScriptMessageReplyPtr = RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                                     webkit_script_message_reply_unref>;
using UserScriptPtr = RefPtr<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

}  // namespace brindle::shell
