// yeslane.bin saved over and over by a child killed with SIGKILL at random moments: the file
// always opens as the device with the key it was first given, and no temporary of it (a copy of
// the sealed key) outlives the next start.

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "core/temp_folder_fixture.hpp"
#include "fakes/killed_child.hpp"
#include "fakes/memory_secret_store.hpp"
#include "yeslane/device.hpp"

namespace brindle {
namespace {

// 32 bytes of the vault key, in the form the secret store holds it.
const std::string kVaultKey = std::string(42, 'K') + "A=";

class DeviceUnderKill : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    secrets.set_secret(vault_key_entry, kVaultKey);
  }

  // True when the child was killed before it made all its saves.
  bool run_child(int saves, const std::function<bool(int)>& kill_now) {
    return fakes::run_child_until_killed(
        {DEVICE_CHILD, dir.string(), kVaultKey, std::to_string(saves)}, kill_now);
  }

  fakes::MemorySecretStore secrets;
  Vault vault{secrets};
  CredentialCache cache;
  CredentialStore store{dir, vault, cache};
};

TEST_F(DeviceUnderKill, TheFileIsNeverTornItsKeyNeverChangesAndNoCopyOutlivesTheNextStart) {
  constexpr int kRuns = 40;
  std::mt19937 random{20240502};
  std::uniform_int_distribution<int> saves_before_kill(1, 30);
  std::optional<std::string> seed;
  int kills = 0;
  for (int run = 0; run < kRuns; ++run) {
    const int kill_after = saves_before_kill(random);
    kills += run_child(100000, [&](int saved) { return saved >= kill_after; }) ? 1 : 0;
    auto device = load_device(store);
    ASSERT_TRUE(device) << device.error();
    ASSERT_TRUE(*device) << "after kill " << kills << " the file does not open";
    if (!seed) seed = (*device)->seed;
    EXPECT_EQ((*device)->seed, *seed) << "after kill " << kills;
  }
  EXPECT_EQ(kills, kRuns);

  EXPECT_FALSE(run_child(0, [](int) { return false; }));
  EXPECT_EQ(fakes::temporaries_left(dir / "yeslane.bin"), 0)
      << "the last start removed what the kills left";
}

}  // namespace
}  // namespace brindle
