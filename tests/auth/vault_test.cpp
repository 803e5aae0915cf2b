/*
 * Checks the encryption of stored credentials and the handling of the key behind it. The cipher
 * tests seal text under a fixed key and open it again, whole or altered, where a file that cannot
 * be opened gives nullopt. The key tests read the key from an in-memory secret store and keep
 * three results apart: a key, no key yet, and an error.
 */
#include "auth/vault.hpp"

#include <gtest/gtest.h>

#include "fakes/memory_secret_store.hpp"

namespace brindle {
namespace {

using fakes::MemorySecretStore;

VaultKey key_of(unsigned char fill) {
  VaultKey key;
  key.fill(fill);
  return key;
}

// 32 bytes of 0x01, and its base64.
constexpr const char* ones_base64 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

TEST(VaultCipher, RoundTripAddsNonceAndTag) {
  const VaultKey key = key_of(7);
  for (std::string plaintext : {std::string(), std::string("{\"kind\":\"key\",\"key\":\"vrel_x\"}"),
                                std::string(100000, '\0')}) {
    auto sealed = vault_encrypt(key, plaintext);
    ASSERT_TRUE(sealed);
    // The sealed form is a 12-byte nonce, the ciphertext and a 16-byte tag, so it is 28 bytes
    // longer than the text.
    EXPECT_EQ(sealed->size(), plaintext.size() + 28);
    EXPECT_EQ(vault_decrypt(key, *sealed), plaintext);
  }
}

TEST(VaultCipher, EveryWriteTakesAFreshNonce) {
  const VaultKey key = key_of(7);
  auto first = vault_encrypt(key, "same text");
  auto second = vault_encrypt(key, "same text");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->substr(0, 12), second->substr(0, 12));
  EXPECT_NE(*first, *second);
}

TEST(VaultCipher, ShortWrongOrAlteredFilesGiveNone) {
  const VaultKey key = key_of(7);
  auto sealed = vault_encrypt(key, "secret token");
  ASSERT_TRUE(sealed);
  // 27 bytes is one short of a nonce and tag together, so there is not even room for an empty
  // text.
  EXPECT_EQ(vault_decrypt(key, std::string(27, '\0')), std::nullopt);
  EXPECT_EQ(vault_decrypt(key, std::string(12, '\0')), std::nullopt);
  EXPECT_EQ(vault_decrypt(key, ""), std::nullopt);
  EXPECT_EQ(vault_decrypt(key_of(8), *sealed), std::nullopt);
  EXPECT_EQ(vault_decrypt(key, sealed->substr(0, sealed->size() - 1)), std::nullopt);
  // One flipped bit in the nonce, the ciphertext or the tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{12}, sealed->size() - 17,
                         sealed->size() - 16, sealed->size() - 1}) {
    SCOPED_TRACE(at);
    std::string altered = *sealed;
    altered[at] = static_cast<char>(altered[at] ^ 0x01);
    EXPECT_EQ(vault_decrypt(key, altered), std::nullopt);
  }
}

TEST(VaultCipher, TwentyEightBytesUnderTheKeyAreAnEmptyPlaintext) {
  const VaultKey key = key_of(7);
  auto sealed = vault_encrypt(key, "");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 28u);
  // An empty string is a successful result here and differs from nullopt, so the length check must
  // accept exactly 28.
  EXPECT_EQ(vault_decrypt(key, *sealed), "");
}

TEST(VaultKey, MissingEntryIsNoneUntilASaveMakesIt) {
  MemorySecretStore store;
  auto none = vault_key(store, false);
  // The outer value says the store could be read, the inner one whether a key was there.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(store.writes, 0);

  auto made = vault_key(store, true);
  ASSERT_TRUE(made && *made);
  auto secret = store.secret(vault_key_entry);
  ASSERT_TRUE(secret);
  // 32 bytes are ten groups of three and two left over, which gives 44 base64 characters ending in
  // one pad.
  EXPECT_EQ(secret->size(), 44u);
  EXPECT_EQ(secret->back(), '=');

  auto again = vault_key(store, true);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **made);
  EXPECT_EQ(store.writes, 1);
  // These names locate the key. With other names an existing key would not be found, and files
  // sealed under it could not be opened.
  EXPECT_EQ(vault_key_entry.service, "cloud.fenwharf.brindle");
  EXPECT_EQ(vault_key_entry.account, "vault-key");
}

TEST(VaultKey, StoredSecrets) {
  const std::string damaged = "keychain: the Brindlewick key is damaged";
  const std::string b31 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ==";  // 31 bytes
  const std::string b33 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB";  // 33 bytes
  // Whitespace around the key is trimmed, but not inside it. The 31-byte and 33-byte secrets are
  // also 44 characters long, so the decoded size has to be checked.
  struct {
    std::string secret;
    bool valid;
  } cases[] = {
      {ones_base64, true},
      {std::string(ones_base64) + "\n", true},
      {std::string("\r\n ") + ones_base64 + "\t", true},
      {std::string("\xC2\xA0") + ones_base64, true},  // a no-break space is trimmed too
      {b31, false},
      {b33, false},
      {std::string(ones_base64).substr(0, 43), false},          // padding left out
      {"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQF=", false},  // stray bits before the pad
      {"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB AQEBAQEBAQE=", false},
      {"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE-", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    MemorySecretStore store;
    store.set_secret(vault_key_entry, c.secret);
    // Even with create set, a damaged key is reported and left in place, since a new one would
    // make the files sealed earlier unreadable.
    for (bool create : {false, true}) {
      auto key = vault_key(store, create);
      if (c.valid) {
        ASSERT_TRUE(key && *key);
        EXPECT_EQ(**key, key_of(1));
      } else {
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error(), damaged);
      }
    }
    EXPECT_EQ(store.writes, 0) << "a stored key is never replaced";
  }
}

TEST(VaultKey, AStoreThatCannotBeUsedIsAnErrorNeverNoKey) {
  MemorySecretStore store;
  store.failure = "the keyring is locked";
  // Taking a locked store for an empty one would make a save create a second key.
  for (bool create : {false, true}) {
    auto key = vault_key(store, create);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), "keychain: the keyring is locked");
  }
  EXPECT_EQ(store.writes, 0);
}

}  // namespace
}  // namespace brindle
