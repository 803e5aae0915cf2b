#include "platform/libsecret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/credential_files.hpp"
#include "auth/vault.hpp"
#include "core/temp_folder_fixture.hpp"
#include "fakes/scratch_keyring.hpp"
#include "platform/glib_handle.hpp"

namespace brindle {
namespace {

// libsecret takes its back end once per process, from SECRET_BACKEND among others. CTest runs
// these tests on the Secret Service and again on the file back end, which needs no daemon.
bool on_file_backend() {
  const char* backend = std::getenv("SECRET_BACKEND");
  return backend && std::string_view(backend) == "file";
}

// Only a Secret Service that already runs on the session bus: one that D-Bus would start on
// demand has no unlocked keyring to write to.
bool secret_service_running() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  auto bus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  auto reply = VariantPtr::adopt(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

const std::string tests_service(fakes::kScratchKeyringService);

class LibsecretStoreTest : public TempFolderTest {
 protected:
  const std::string account = "entry-" + std::to_string(::getpid());
  const SecretEntry entry{tests_service, account};
  LibsecretStore store;

  void SetUp() override {
    if (!on_file_backend() && !secret_service_running()) {
      GTEST_SKIP() << "no Secret Service on the session bus";
    }
    TempFolderTest::SetUp();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    fakes::clear_scratch_entry(account);
    TempFolderTest::TearDown();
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

  auto other = store.read_secret(SecretEntry{tests_service, account + "-other"});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, std::nullopt);
}

// What a personal key goes through: saved under a new vault key, then read back for the check.
TEST_F(LibsecretStoreTest, ACredentialSavedUnderANewVaultKeyIsLoadedBack) {
  fakes::ScratchKeyring secrets;
  Vault saving{secrets};
  CredentialCache saving_cache;
  const Credential key = KeyCredential{"vrel_0123456789abcdefghij"};
  ASSERT_TRUE(save_credential({dir, saving, saving_cache}, "acme", key));
  // Read as the next start of the application reads it, with no key in memory.
  Vault reading{secrets};
  CredentialCache reading_cache;
  auto loaded = load_credential({dir, reading, reading_cache}, "acme");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, key);
}

// Set only by the CTest entry that gives these tests a gnome-keyring of their own, in a private
// D-Bus session without a display: locking it harms nobody, and its unlock prompt fails at once.
bool keyring_of_our_own() { return std::getenv("BRINDLE_TESTS_OWN_KEYRING") != nullptr; }

void lock_every_collection() {
  GError* raw = nullptr;
  auto service = GObjectPtr<SecretService>::adopt(
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &raw));
  ErrorHandle error(raw);
  ASSERT_TRUE(service) << error_text(error, "no secret service");
  ObjectListHandle collections(secret_service_get_collections(service.get()));
  gint locked = secret_service_lock_sync(service.get(), collections.get(), nullptr, nullptr, &raw);
  error.reset(raw);
  ASSERT_GT(locked, 0) << error_text(error, "nothing was locked");
}

class LibsecretStoreLocked : public TempFolderTest {
 protected:
  void SetUp() override {
    if (!keyring_of_our_own())
      GTEST_SKIP() << "locks the whole keyring: only on one of the tests' own";
    TempFolderTest::SetUp();
  }
};

TEST_F(LibsecretStoreLocked, ALockedEntryIsAnErrorNeverNone) {
  fakes::ScratchKeyring secrets;
  Vault saving{secrets};
  CredentialCache saving_cache;
  ASSERT_TRUE(save_credential({dir, saving, saving_cache}, "acme",
                              KeyCredential{"vrel_0123456789abcdefghij"}));
  lock_every_collection();

  auto read = secrets.read_secret(vault_key_entry);
  ASSERT_FALSE(read) << "read as " << (*read ? "the secret" : "no secret");
  Vault at_start{secrets};
  CredentialCache at_start_cache;
  auto loaded = load_credential({dir, at_start, at_start_cache}, "acme");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "keychain: " + read.error());
}

TEST(LibsecretStoreUnreachable, IsAnErrorNeverNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // libsecret and GDBus connect once per process: a fresh child has never reached a store.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        ::unsetenv("SECRET_FILE_TEST_PASSWORD");  // the file back end then needs the portal
        auto read = LibsecretStore().read_secret({tests_service, "unreachable"});
        std::fputs(read ? "read as if reachable" : read.error().c_str(), stderr);
        std::exit(read ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindle
