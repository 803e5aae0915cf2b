#include "shell/notification_plugin.hpp"

#include <gio/gio.h>

#include <memory>

#include "core/app_context.hpp"
#include "platform/glib_handle.hpp"

namespace brindle::shell {

extern const std::string_view kNotificationScript;

namespace {

struct Notification {
  std::string title;
  std::string body;
};

// Hands the notification to the desktop's notification service; a desktop without one shows
// nothing, and the page has already shown its own toast.
void notify_desktop(Notification notification) {
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Notification> shown(static_cast<Notification*>(data));
        auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
        if (!bus) return;
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        GVariant* parameters = g_variant_new("(susss@asa{sv}i)", std::string(kProductName).c_str(),
                                             0u, "", shown->title.c_str(), shown->body.c_str(),
                                             g_variant_new_strv(nullptr, 0), &hints, -1);
        g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "Notify", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
      },
      new Notification(std::move(notification)));
}

}  // namespace

std::string_view NotificationPlugin::page_script() const { return kNotificationScript; }

void NotificationPlugin::handle(ShellCall call) {
  const std::string& command = call.command;
  if (command == "is_permission_granted") return call.reply(json(true));
  if (command == "request_permission" || command == "permission_state")
    return call.reply(json("granted"));
  if (command == "notify") {
    const json& options = call.args.contains("options") && call.args["options"].is_object()
                              ? call.args["options"]
                              : call.args;
    std::string title = string_arg(options, "title");
    if (title.empty()) return call.reply(std::unexpected(json("a notification needs a title")));
    notify_desktop({title, string_arg(options, "body")});
    return call.reply(json(nullptr));
  }
  call.reply(std::unexpected(json(not_available(call.name))));
}

}  // namespace brindle::shell
