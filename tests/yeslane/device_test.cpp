/*
 * Checks the device key, the record that holds it and the sealed file the record is kept in. The
 * key tests turn a base64 seed into a signing key, a public key and a fingerprint and compare them
 * with published vectors; the record tests go to JSON text and back; the file tests save and load
 * through a vault over an in-memory secret store. Throughout the file tests, no device and an
 * error are kept apart, since a failing keyring or disk must not look like a device that was never
 * made.
 */
#include "yeslane/device.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/temp_folder_fixture.hpp"
#include "fakes/file_size_limit.hpp"
#include "fakes/memory_secret_store.hpp"
#include "yeslane/canonical_json.hpp"

namespace brindle {
namespace {

// Takes two digits at a time: "af82" gives the bytes af and 82. An odd last digit is dropped, and
// a pair that does not start as a hex number throws.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string hex_of(std::span<const unsigned char> bytes) { return hex_lower(bytes); }

// 64 digits give 32 bytes and so 44 base64 characters, the last one padding. The refusal test
// passes other lengths on purpose.
std::string seed_of_hex(std::string_view hex) {
  std::string bytes = from_hex(hex);
  return base64_encode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// RFC 8032, "Edwards-Curve Digital Signature Algorithm (EdDSA)", section 7.1 "Test Vectors for
// Ed25519": TEST 1, TEST 2 and TEST 3, each SECRET KEY, PUBLIC KEY, MESSAGE and SIGNATURE.
struct Rfc8032Vector {
  // All four are lower-case hex, since the results are compared as text from hex_lower.
  std::string_view secret_key;
  std::string_view public_key;
  std::string_view message;
  std::string_view signature;
};

constexpr Rfc8032Vector kRfc8032Vectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
     "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
     "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
     "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

// Ed25519 signatures are deterministic, so one key and one message give one signature that can be
// compared whole. The messages have 0, 1 and 2 bytes.
TEST(DeviceKey, MatchesTheRfc8032TestVectors) {
  for (const auto& vector : kRfc8032Vectors) {
    std::string seed = seed_of_hex(vector.secret_key);
    auto public_key = device_public_key(seed);
    ASSERT_TRUE(public_key);
    EXPECT_EQ(hex_of(*public_key), vector.public_key);
    auto key = device_signing_key(seed);
    ASSERT_TRUE(key);
    auto signature = ed25519_sign(key->get(), from_hex(vector.message));
    ASSERT_TRUE(signature);
    EXPECT_EQ(hex_of(*signature), vector.signature);
  }
}

TEST(DeviceKey, RefusesASeedThatIsNotCanonicalBase64OfThirtyTwoBytes) {
  std::string good = seed_of_hex(kRfc8032Vectors[0].secret_key);
  std::string bad_char = good;
  bad_char[3] = '-';
  // 32 bytes are 256 bits and 43 characters carry 258, so the last of them, at index 42, has two
  // spare bits. A decoder that ignored these would read several texts as one key.
  std::string stray_bits = good;
  stray_bits[42] = 'B';  // "A=" ends the 32 bytes; "B=" sets bits past them
  // In turn: no padding, a character outside the standard alphabet, spare bits set, 31 bytes, 33
  // bytes, nothing, and a space in place of the first character with the length kept at 44.
  const std::string seeds[] = {good.substr(0, 43),
                               bad_char,
                               stray_bits,
                               seed_of_hex(std::string(62, 'a')),
                               seed_of_hex(std::string(66, 'a')),
                               "",
                               " " + good.substr(1)};
  for (const auto& seed : seeds) {
    EXPECT_EQ(device_signing_key(seed).error(), kDamagedKey) << seed;
    EXPECT_EQ(device_public_key(seed).error(), kDamagedKey) << seed;
  }
}

// SHA-256 of TEST 1's public key, from sha256sum: 21fe31dfa154a261...
TEST(DeviceKey, FingerprintIsFourGroupsOfTheKeysDigest) {
  auto public_key = device_public_key(seed_of_hex(kRfc8032Vectors[0].secret_key));
  ASSERT_TRUE(public_key);
  // The first 8 of the digest's 32 bytes, two to a group, in capitals.
  EXPECT_EQ(device_fingerprint(*public_key), "21FE-31DF-A154-A261");
}

TEST(DeviceRecord, KeyOnlyRecordIsWrittenCompactInItsOrder) {
  Device device{"c2VlZA==", "", "", std::nullopt, ""};
  EXPECT_EQ(device_json(device),
            R"({"seed":"c2VlZA==","server":"","org":"","device_id":null,"name":""})");
  EXPECT_EQ(parse_device(device_json(device)), device);
}

TEST(DeviceRecord, ReadsLooselyButRefusesWhatIsNotARecord) {
  Device enrolled{"s", "https://y", "acme", "0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b", "Desk"};
  Device unenrolled{"s", "https://y", "acme", std::nullopt, "Desk"};
  struct Case {
    std::string_view text;
    std::optional<Device> read;
  };
  // Member order, an unknown member, a missing or null id and white space at the end do not
  // matter. A missing name, an id that is a number, a repeated seed, text after the object and an
  // array each make the whole text no record.
  const Case cases[] = {
      {R"({"name":"Desk","device_id":"0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b","org":"acme",)"
       R"("server":"https://y","seed":"s","extra":[1]})",
       enrolled},
      {R"({"seed":"s","server":"https://y","org":"acme","name":"Desk"})", unenrolled},
      {R"({"seed":"s","server":"https://y","org":"acme","device_id":null,"name":"Desk"} )",
       unenrolled},
      {R"({"seed":"s","server":"https://y","org":"acme","device_id":null})", std::nullopt},
      {R"({"seed":"s","server":"https://y","org":"acme","device_id":7,"name":"Desk"})",
       std::nullopt},
      {R"({"seed":"s","seed":"t","server":"https://y","org":"acme","name":"Desk"})", std::nullopt},
      {R"({"seed":"s","server":"https://y","org":"acme","name":"Desk"} x)", std::nullopt},
      {R"(["s"])", std::nullopt},
  };
  for (const auto& [text, read] : cases) EXPECT_EQ(parse_device(text), read) << text;
}

TEST(DeviceRecord, MatchesOnlyTheExactAddressAndOrganisation) {
  Device device{"s", "https://y.example", "acme", "id", "Desk"};
  EXPECT_EQ(matching_device(device, "https://y.example", "acme"), "id");
  // Host names ignore case, yet this comparison does not, so one capital is enough to miss.
  EXPECT_EQ(matching_device(device, "https://Y.example", "acme"), std::nullopt);
  EXPECT_EQ(matching_device(device, "https://y.example", "other"), std::nullopt);
  device.device_id.reset();
  EXPECT_EQ(matching_device(device, "https://y.example", "acme"), std::nullopt);
}

class DeviceFileTest : public TempFolderTest {
 protected:
  CredentialStore store() { return {dir, vault, cache}; }
  // An error fails the test here before it is turned into no device, so a test that expects no
  // device cannot pass because of one.
  std::optional<Device> loaded(const CredentialStore& from) {
    auto device = load_device(from);
    EXPECT_TRUE(device) << device.error();
    return device ? *device : std::nullopt;
  }
  std::filesystem::path file() { return dir / "yeslane.bin"; }

  fakes::MemorySecretStore secrets;
  Vault vault{secrets};
  CredentialCache cache;
  Device device{seed_of_hex(kRfc8032Vectors[1].secret_key), "https://y", "acme",
                "0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b", "Desk"};
};

TEST_F(DeviceFileTest, SavesSealedAndLoadsBack) {
  // Neither a file nor a vault key exists yet, and that is no device rather than an error.
  EXPECT_EQ(loaded(store()), std::nullopt);
  ASSERT_TRUE(save_device(store(), device));  // makes the vault key
  EXPECT_TRUE(secrets.secret(vault_key_entry));
  std::string sealed = read_bytes(file());
  // Sealing adds 28 bytes to the JSON text, and the organisation's name must not be readable in
  // the result.
  EXPECT_EQ(sealed.size(), device_json(device).size() + 28);
  EXPECT_EQ(sealed.find("acme"), std::string::npos);
  EXPECT_EQ(loaded(store()), device);
}

TEST_F(DeviceFileTest, UnopenableFilesReadAsNoDevice) {
  ASSERT_TRUE(save_device(store(), device));
  std::string sealed = read_bytes(file());
  std::string altered = sealed;
  // One flipped bit must be enough. The other bad file, 12 bytes long, is shorter than the 28 that
  // sealing adds.
  altered[20] ^= 1;
  for (const std::string& bytes : {sealed.substr(0, 12), altered}) {
    write_bytes(file(), bytes);
    EXPECT_EQ(loaded(store()), std::nullopt);
  }
  fakes::MemorySecretStore other_secrets;
  Vault other_vault{other_secrets};
  write_bytes(file(), sealed);
  // The file is whole again and this vault has a key of its own, so the key is the only thing that
  // does not fit.
  ASSERT_TRUE(other_vault.key(true));
  EXPECT_EQ(loaded({dir, other_vault, cache}), std::nullopt);
}

TEST_F(DeviceFileTest, AnUnusableKeyringIsAnErrorNeverNoDevice) {
  ASSERT_TRUE(save_device(store(), device));
  fakes::MemorySecretStore locked;
  locked.failure = "the keyring is locked";
  // A new vault has to ask the keyring, where the fixture's may still hold the key from the save.
  Vault fresh{locked};
  CredentialCache fresh_cache;
  auto loaded = load_device({dir, fresh, fresh_cache});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "keychain: the keyring is locked");
  EXPECT_EQ(save_device({dir, fresh, fresh_cache}, device).error(),
            "keychain: the keyring is locked");
}

TEST_F(DeviceFileTest, AFileThatCannotBeReadIsAnErrorNeverNoDevice) {
  std::filesystem::create_directory(file());  // there, but no file to read
  auto loaded = load_device(store());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("cannot read yeslane.bin: ")) << loaded.error();
}

// A write that breaks off (here: past the file size limit) leaves the earlier file as it was.
TEST_F(DeviceFileTest, AFailedSaveLeavesTheEarlierFileWhole) {
  ASSERT_TRUE(save_device(store(), device));
  std::string before = read_bytes(file());
  Device longer = device;
  longer.name = std::string(4096, 'x');
  // The 4096-character name puts the record past 1024 bytes. The limit ends with the lambda,
  // before the comparisons and any output of theirs.
  auto saved = [&] {
    fakes::FileSizeLimit limit(1024);
    return save_device(store(), longer);
  }();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("cannot save yeslane.bin: ")) << saved.error();
  EXPECT_EQ(read_bytes(file()), before);
  EXPECT_EQ(loaded(store()), device);
}

TEST_F(DeviceFileTest, WithoutAStoreFolderNothingIsRead) {
  // With an empty folder the path would be plain yeslane.bin in the working directory, so both
  // calls have to refuse instead.
  EXPECT_EQ(load_device({{}, vault, cache}).error(), "credential store not initialised");
  EXPECT_EQ(save_device({{}, vault, cache}, device).error(), "credential store not initialised");
}

}  // namespace
}  // namespace brindle
