// The yardstick of the benchmarks that hold the application against WebKitGTK itself: one
// window of the application's size, one web view, one page over a custom scheme that sends one
// message, answered with an empty envelope.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace bench {

// The application paints in software; the yardstick runs both ways, so the fair floor (the
// same policy) and WebKit's default are printed side by side.
inline constexpr const char* kMinimalSoftware = "minimal-software";
inline constexpr const char* kMinimalDefault = "minimal-default";

inline bool is_minimal_mode(const char* mode) {
  return std::strcmp(mode, kMinimalSoftware) == 0 || std::strcmp(mode, kMinimalDefault) == 0;
}

inline constexpr const char* kMinimalPage =
    "<!doctype html><html><body><div id=root></div><script>"
    "window.webkit.messageHandlers.ipc.postMessage({cmd: 'ping', args: {}})"
    ".then((r) => { document.getElementById('root').textContent = JSON.stringify(r); });"
    "</script></body></html>";

// Runs until the window closes; on_answered runs after each message answered. `mode` is one of
// the two above.
inline int run_minimal_webview(const char* mode, void (*on_answered)()) {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "bench",
      [](WebKitURISchemeRequest* request, gpointer) {
        GInputStream* page = g_memory_input_stream_new_from_data(kMinimalPage, -1, nullptr);
        webkit_uri_scheme_request_finish(request, page, -1, "text/html");
        g_object_unref(page);
      },
      nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ipc",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer answered) {
                     JSCValue* answer =
                         jsc_value_new_from_json(jsc_value_get_context(message), "{\"ok\":null}");
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     reinterpret_cast<void (*)()>(answered)();
                     return TRUE;
                   }),
                   reinterpret_cast<gpointer>(on_answered));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  if (std::strcmp(mode, kMinimalSoftware) == 0)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "bench://localhost/index.html");
  gtk_main();
  return 0;
}

}  // namespace bench
