// The approvals device file alone, for the test that kills its writer over and over:
//
//   brindle-device-child <data folder> <vault key in base64> <saves>
//     removes the temporaries of yeslane.bin that a kill left, as the application does at start;
//     then saves the stored device (a new key-only one when there is none) <saves> times under
//     the names "save-0", "save-1" and on, and prints "saved <n>" after each.
//
// It exits 0 once done.

#include <cstdio>
#include <string>

#include "fakes/memory_secret_store.hpp"
#include "yeslane/device.hpp"

int main(int argc, char** argv) {
  using namespace brindle;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <data folder> <vault key> <saves>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data = argv[1];
  remove_stale_device_temporaries(data);
  fakes::MemorySecretStore secrets;
  secrets.set_secret(vault_key_entry, argv[2]);
  Vault vault(secrets);
  CredentialCache cache;
  CredentialStore store{data, vault, cache};

  auto loaded = load_device(store);
  if (!loaded) return 3;
  Device device{"", "", "", std::nullopt, ""};
  if (*loaded) {
    device = **loaded;
  } else {
    auto seed = new_device_seed();
    if (!seed) return 4;
    device.seed = *seed;
  }
  const int saves = std::stoi(argv[3]);
  for (int n = 0; n < saves; ++n) {
    device.name = "save-" + std::to_string(n);
    if (auto saved = save_device(store, device); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 5;
    }
    std::printf("saved %d\n", n);
    std::fflush(stdout);
  }
  return 0;
}
