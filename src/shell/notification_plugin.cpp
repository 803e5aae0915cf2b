#include "shell/notification_plugin.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/app_context.hpp"
#include "platform/glib_handle.hpp"

namespace brindle::shell {

extern const std::string_view kNotificationScript;

namespace {

struct Notification {
  std::string title;
  std::string body;
};

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// A body as a service that reads markup in it shows the text itself; its links and images would
// otherwise be opened or fetched by the service. The summary is plain text everywhere.
std::string body_for(const std::string& body, bool reads_markup) {
  if (!reads_markup) return body;
  CharsHandle escaped(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
  return escaped.get();
}

bool lists_body_markup(GVariant* capabilities) {
  gsize count = 0;
  Handle<const gchar*, g_free> names(g_variant_get_strv(capabilities, &count));
  return std::any_of(names.get(), names.get() + count,
                     [](const gchar* name) { return std::string_view(name) == "body-markup"; });
}

}  // namespace

// Hands notifications to the desktop's notification service, which it asks once whether it reads
// markup in a body. Notifications wait in their order while the bus or that answer is on its way.
// A desktop without a service shows nothing, and the page has already shown its own toast. Lives
// on the main thread.
class DesktopNotifier : public std::enable_shared_from_this<DesktopNotifier> {
 public:
  void show(Notification notification) {
    waiting_.push_back(std::move(notification));
    if (!underway_) fetch_bus();
  }

 private:
  void fetch_bus() {
    underway_ = true;
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<DesktopNotifier>> self(
              static_cast<std::shared_ptr<DesktopNotifier>*>(data));
          auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
          (*self)->on_bus(bus);
        },
        new std::shared_ptr<DesktopNotifier>(shared_from_this()));
  }

  void on_bus(const GObjectPtr<GDBusConnection>& bus) {
    if (!bus) {
      waiting_.clear();
      underway_ = false;
    } else if (reads_markup_) {
      send_waiting(bus);
    } else {
      ask(bus);
    }
  }

  void ask(const GObjectPtr<GDBusConnection>& bus) {
    struct Asking {
      std::shared_ptr<DesktopNotifier> self;
      GObjectPtr<GDBusConnection> bus;
    };
    g_dbus_connection_call(
        bus.get(), kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
          auto reply = VariantPtr::adopt(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          if (reply) {
            auto list = VariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
            asking->self->reads_markup_ = lists_body_markup(list.get());
          }
          asking->self->send_waiting(asking->bus);
        },
        new Asking{shared_from_this(), bus});
  }

  // A service that could not say what it reads is asked again with the next notification; its
  // bodies go escaped meanwhile, as text is the safe reading.
  void send_waiting(const GObjectPtr<GDBusConnection>& bus) {
    for (const auto& notification : std::exchange(waiting_, {}))
      send(bus, notification, reads_markup_.value_or(true));
    underway_ = false;
  }

  static void send(const GObjectPtr<GDBusConnection>& bus, const Notification& notification,
                   bool reads_markup) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    std::string body = body_for(notification.body, reads_markup);
    GVariant* parameters = g_variant_new("(susss@asa{sv}i)", std::string(kProductName).c_str(), 0u,
                                         "", notification.title.c_str(), body.c_str(),
                                         g_variant_new_strv(nullptr, 0), &hints, -1);
    // The call holds the bus until its answer: the last reference going earlier closes the
    // connection, which drops the message still queued.
    g_dbus_connection_call(
        bus.get(), kService, kPath, kService, "Notify", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          // The answer, the notification's id, is of no use here.
          VariantPtr::adopt(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        },
        nullptr);
  }

  std::optional<bool> reads_markup_;
  bool underway_ = false;  // a fetch of the bus, or the service's answer, is on its way
  std::vector<Notification> waiting_;
};

NotificationPlugin::NotificationPlugin() : notifier_(std::make_shared<DesktopNotifier>()) {}
NotificationPlugin::~NotificationPlugin() = default;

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
    notifier_->show({title, string_arg(options, "body")});
    return call.reply(json(nullptr));
  }
  call.reply(std::unexpected(json(not_available(call.name))));
}

}  // namespace brindle::shell
