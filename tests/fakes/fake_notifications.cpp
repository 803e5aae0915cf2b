/*
 * Runs a private message bus and answers GetCapabilities and Notify on it. The constructor brings
 * the bus up, connects, registers the object and then asks for the service's name; a failed
 * connection, registration or name call throws. Calls reach on_call while the main context turns,
 * so nothing is recorded until wait_for or another loop runs it. on_call appends to shown_, whose
 * size is both the count wait_for watches and the id given to the newest notification.
 */
#include "fakes/fake_notifications.hpp"

#include <chrono>
#include <stdexcept>

namespace brindle::fakes {

namespace {

// GDBus checks calls against this description before on_call sees them, so the argument types here
// must agree with the format string there.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
  </interface>
</node>)";

[[noreturn]] void fail(const char* what, const ErrorHandle& error) {
  throw std::runtime_error(std::string(what) + ": " + error_text(error, "unknown error"));
}

}  // namespace

FakeNotificationService::FakeNotificationService(std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)),
      bus_(GObjectPtr<GTestDBus>::adopt(g_test_dbus_new(G_TEST_DBUS_NONE))) {
  g_test_dbus_up(bus_.get());
  // GLib wants a null error pointer on entry; one variable serves all three calls because a failed
  // one throws.
  GError* raw = nullptr;
  connection_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(bus_.get()),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  if (!connection_) fail("cannot reach the private bus", ErrorHandle(raw));

  Handle<GDBusNodeInfo, g_dbus_node_info_unref> node(
      g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  static const GDBusInterfaceVTable vtable{&FakeNotificationService::on_call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a client that finds the name finds
  // the object too.
  registration_ =
      g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/Notifications",
                                        node->interfaces[0], &vtable, this, nullptr, &raw);
  if (registration_ == 0) fail("cannot register the service", ErrorHandle(raw));

  auto owned = VariantPtr::adopt(g_dbus_connection_call_sync(
      connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* no queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
  if (!owned) fail("cannot own the service's name", ErrorHandle(raw));
}

FakeNotificationService::~FakeNotificationService() {
  g_dbus_connection_unregister_object(connection_.get(), registration_);
  g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  connection_ = {};
  // This waits for the shared g_bus_get connection to go away, so whoever holds that one must
  // release it before this object is destroyed.
  g_test_dbus_down(bus_.get());
}

bool FakeNotificationService::wait_for(std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (shown_.size() < count && std::chrono::steady_clock::now() < deadline) {
    // The iteration does not block, so the deadline is checked between events, and the short sleep
    // keeps an idle loop from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return shown_.size() >= count;
}

void FakeNotificationService::on_call(GDBusConnection*, const char*, const char*, const char*,
                                      const char* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeNotificationService*>(data);
  if (std::string_view(method) == "GetCapabilities") {
    ++self->capability_asks_;
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& capability : self->capabilities_)
      g_variant_builder_add(&list, "s", capability.c_str());
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
  }
  // Only Notify is left here, as GDBus itself refuses methods the description does not name.
  const char *app_name, *summary, *body;
  // The "&s" strings are borrowed from the parameters, and push_back copies them. The null places
  // skip arguments, the replaced id among them, so a replacing notification is recorded as a new
  // one.
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, nullptr, nullptr, &summary, &body,
                nullptr, nullptr, nullptr);
  self->shown_.push_back({app_name, summary, body});
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(u)", static_cast<guint32>(self->shown_.size())));
}

}  // namespace brindle::fakes
