#include "platform/libsecret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace brindle {
namespace {

// Only a Secret Service that already runs on the session bus: one that D-Bus would start on
// demand has no unlocked keyring to write to.
bool secret_service_running() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

class LibsecretStoreTest : public ::testing::Test {
 protected:
  // An entry of the tests' own, never the application's vault key.
  const std::string service = "cloud.fenwharf.brindle.tests";
  const std::string account = "entry-" + std::to_string(::getpid());
  const SecretEntry entry{service, account};
  LibsecretStore store;

  void SetUp() override {
    if (!secret_service_running()) GTEST_SKIP() << "no Secret Service on the session bus";
  }
  void TearDown() override {
    if (IsSkipped()) return;
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic", SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    secret_password_clear_sync(&schema, nullptr, nullptr, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
  }
};

TEST_F(LibsecretStoreTest, ReadsNoneThenWhatWasWrittenLast) {
  auto missing = store.read_secret(entry);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  const std::string first = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  ASSERT_TRUE(store.write_secret(entry, first));
  auto read = store.read_secret(entry);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, first);

  ASSERT_TRUE(store.write_secret(entry, "second"));
  read = store.read_secret(entry);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "second");

  auto other = store.read_secret(SecretEntry{service, account + "-other"});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, std::nullopt);
}

}  // namespace
}  // namespace brindle
