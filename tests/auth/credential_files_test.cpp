/*
 * Exercises saving, loading, checking and deleting one credential file per organisation, with real
 * files in a temporary folder and an in-memory store for the vault key. Tests act mostly through
 * `store`; `next_start` shares its folder and secrets but has its own vault and cache, so it sees
 * only what reached the disk or the secret store. Between calls a test alters the file bytes, the
 * stored key, the store's availability or the folder itself. The results keep two outcomes apart:
 * an empty credential means signed out, while an error means the question could not be answered.
 */
#include "auth/credential_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "auth/vault.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/unprivileged_child.hpp"

namespace brindle {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error, so the tests assert that the
// save succeeded before they compare bytes.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  // Lets a test place a file before a save has made its folder. The stream below truncates, so a
  // shorter content leaves no tail of a longer one.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class CredentialFiles : public ::testing::Test {
 protected:
  // The process id and the test name keep tests that run at the same time out of each other's
  // folders.
  fs::path dir =
      fs::temp_directory_path() / ("credentials-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fakes::MemorySecretStore secrets;
  Vault vault{secrets};
  CredentialCache cache;
  // Declared after `dir`, `vault` and `cache`, because members are initialised in order of
  // declaration and this one is built from all three.
  CredentialStore store{dir, vault, cache};
  // The same files as the application finds them at its next start, with no vault key in memory.
  Vault next_start_vault{secrets};
  // A cache of its own, so that nothing `store` remembers can answer for `next_start`.
  CredentialCache next_start_cache;
  CredentialStore next_start{dir, next_start_vault, next_start_cache};
  // Spelled out by hand and not asked of credential_file_path, which leaves that function an
  // independent value to be tested against.
  fs::path acme_file = dir / "credentials" / "acme.bin";
  // Both tokens contain SECRET, so one search of the file's bytes looks for either.
  const QuibbCredential quibb{"access-SECRET-1", "refresh-SECRET-2", 1700000000};

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override {
    // A test that takes write permission off the folder may stop at a failed assertion before
    // giving it back, and remove_all could then not delete what is inside.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }

  // An error is recorded as a test failure before it becomes nullopt, so a test that expects
  // nullopt does not pass on a load that failed.
  std::optional<Credential> read_back(std::string_view org) {
    auto read = load_credential(store, org);
    EXPECT_TRUE(read) << (read ? "" : read.error());
    return read ? *read : std::nullopt;
  }

  // Writes a file sealed under the stored vault key.
  void seal(const fs::path& path, std::string_view plaintext) {
    auto key = vault_key(secrets, true);
    // A failed assertion returns from this helper only: the test is marked as failed, but its body
    // goes on.
    ASSERT_TRUE(key && *key);
    auto sealed = vault_encrypt(**key, plaintext);
    ASSERT_TRUE(sealed);
    write_file(path, *sealed);
  }
};

TEST_F(CredentialFiles, SavedCredentialsReadBackAndHoldNoClearText) {
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  EXPECT_EQ(read_back("acme"), Credential(quibb));

  const std::string bytes = read_file(acme_file);
  // Sealing adds 28 bytes to the text, whatever the JSON holds.
  EXPECT_EQ(bytes.size(), credential_json(quibb).size() + 28);
  EXPECT_EQ(bytes.find("SECRET"), std::string::npos);
  EXPECT_EQ(bytes.find("quibb"), std::string::npos);

  ASSERT_TRUE(save_credential(store, "acme", KeyCredential{"vrel_SECRET"}));
  EXPECT_EQ(read_back("acme"), Credential(KeyCredential{"vrel_SECRET"}));
  EXPECT_EQ(read_file(acme_file).find("vrel_"), std::string::npos);
  // A default-constructed iterator is the end, so the distance counts the entries: after two saves
  // there is still just acme.bin.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "credentials"), fs::directory_iterator{}), 1)
      << "no temporary file is left behind";
}

TEST_F(CredentialFiles, TwoSavesOfTheSameCredentialDiffer) {
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  const std::string first = read_file(acme_file);
  // The same text under the same key must give other bytes. This also shows that saving an
  // unchanged credential still writes the file.
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  EXPECT_NE(read_file(acme_file), first);
}

TEST_F(CredentialFiles, QuibbWithoutRefreshTokenReadsBackWithNone) {
  const QuibbCredential no_refresh{"a", std::nullopt, 9};
  ASSERT_TRUE(save_credential(store, "acme", no_refresh));
  EXPECT_EQ(read_back("acme"), Credential(no_refresh));
}

// Contents that cannot be used count as signed out and not as an error. The file is changed behind
// the back of a store that has just saved it, so a load that relied on memory alone would fail
// here.
TEST_F(CredentialFiles, UnreadableFilesMeanSignedOut) {
  EXPECT_EQ(read_back("acme"), std::nullopt) << "no file";

  ASSERT_TRUE(save_credential(store, "acme", quibb));
  std::string sealed = read_file(acme_file);
  // The 27 byte case is one short of the 28 that sealing adds, so it could not hold even an empty
  // text. The clear text case is a valid credential that was never sealed.
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"27 bytes", sealed.substr(0, 27)},
      {"12 bytes", sealed.substr(0, 12)},
      {"a flipped byte",
       [&] {
         std::string altered = sealed;
         // Flips a single bit and keeps the length, so only a check of the contents can refuse the
         // file.
         altered[20] = static_cast<char>(altered[20] ^ 0x40);
         return altered;
       }()},
      {"clear text", credential_json(quibb)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(acme_file, c.bytes);
    EXPECT_EQ(read_back("acme"), std::nullopt);
  }
  // From here on the files decrypt properly, and it is the text inside that decides. The last one
  // is accepted with its fields in another order, an unknown field and no refresh token.
  seal(acme_file, "");
  EXPECT_EQ(read_back("acme"), std::nullopt) << "28 bytes that decrypt to nothing";
  seal(acme_file, R"({"kind":"quibb","access_token":"a"})");
  EXPECT_EQ(read_back("acme"), std::nullopt) << "no expires_at";
  seal(acme_file, R"({"access_token":"a","expires_at":3,"kind":"quibb","extra":1})");
  EXPECT_EQ(read_back("acme"), Credential(QuibbCredential{"a", std::nullopt, 3}));
}

TEST_F(CredentialFiles, AMissingVaultKeyMeansSignedOutUntilTheNextSave) {
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  secrets.remove(vault_key_entry);
  // `store` still has the key in memory and could open the file; `next_start` has to ask the
  // secret store, where the key is gone.
  auto read = load_credential(next_start, "acme");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::nullopt);
  EXPECT_FALSE(secrets.secret(vault_key_entry)) << "a read never makes a key";

  // The save makes a new key and replaces the file that nothing in the secret store can open any
  // more.
  ASSERT_TRUE(save_credential(next_start, "acme", KeyCredential{"k"}));
  EXPECT_TRUE(secrets.secret(vault_key_entry));
  EXPECT_EQ(load_credential(next_start, "acme"), Credential(KeyCredential{"k"}));
}

// Asked before a personal key is sent for its check: what would stop its save, and nothing written.
TEST_F(CredentialFiles, ReadinessFailsAsASaveWouldAndMakesOnlyTheVaultKey) {
  // The obstacles are tried one at a time: no folder, a name that is no slug, then a secret store
  // that fails.
  Vault empty_vault{secrets};
  const CredentialStore not_initialised{"", empty_vault, cache};
  EXPECT_EQ(credential_store_ready(not_initialised, "acme"),
            std::unexpected(std::string("credential store not initialised")));
  EXPECT_EQ(credential_store_ready(store, "-x"),
            std::unexpected(std::string("choose your organisation first")));
  secrets.failure = "the keyring is locked";
  EXPECT_EQ(credential_store_ready(store, "acme"),
            std::unexpected(std::string("keychain: the keyring is locked")));

  secrets.failure.reset();
  ASSERT_TRUE(credential_store_ready(store, "acme"));
  EXPECT_TRUE(secrets.secret(vault_key_entry));
  // Even the folder for the files waits for the save itself.
  EXPECT_FALSE(fs::exists(dir / "credentials"));
}

// The first save leaves the key in `vault`, which is enough for loading. A save asks the store
// again, since the key there may have been replaced in the meantime, as the next two tests
// arrange.
TEST_F(CredentialFiles, AKeptVaultKeyReadsWithoutTheStoreButASaveAsksIt) {
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  const int writes = secrets.writes;
  secrets.failure = "the keyring is locked";
  EXPECT_EQ(read_back("acme"), Credential(quibb));
  auto saved = save_credential(store, "acme", KeyCredential{"k"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "keychain: the keyring is locked");
  // The refused save must leave the earlier credential in place, both in the file and in what the
  // store object remembers.
  EXPECT_EQ(read_back("acme"), Credential(quibb));
  EXPECT_EQ(secrets.writes, writes);
}

TEST_F(CredentialFiles, ASaveSealsUnderTheKeyTheStoreHoldsNow) {
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  // Another process, finding the entry gone, made a key of its own before this one saved.
  secrets.remove(vault_key_entry);
  ASSERT_TRUE(save_credential(next_start, "beta", KeyCredential{"other"}));
  // `vault` still remembers the first key, but the secret store now holds the one made for beta.
  // Sealed under the remembered key, the file would read as signed out for `next_start`.
  ASSERT_TRUE(save_credential(store, "acme", KeyCredential{"k"}));
  EXPECT_EQ(load_credential(next_start, "acme"), Credential(KeyCredential{"k"}));
}

TEST_F(CredentialFiles, AVaultKeyReplacedFromOutsideIsAskedOfTheStoreAgain) {
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  // Another process finds the entry gone and seals the file under a key of its own.
  secrets.remove(vault_key_entry);
  ASSERT_TRUE(save_credential(next_start, "acme", KeyCredential{"k"}));
  // The remembered key no longer opens the file, so the load has to fetch the current one and try
  // again. Stopping at the first failure would report signed out for a credential that is
  // perfectly readable.
  EXPECT_EQ(read_back("acme"), Credential(KeyCredential{"k"}));
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  EXPECT_EQ(load_credential(next_start, "acme"), Credential(quibb)) << "the key is the store's";
}

// A store that cannot be read may still hold the key. Reporting signed out would be a guess, and a
// newly made key would cut off the files sealed under the old one.
TEST_F(CredentialFiles, ALockedStoreIsAnErrorAndNothingIsMinted) {
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  const std::string before = read_file(acme_file);
  const int writes = secrets.writes;
  secrets.failure = "the keyring is locked";

  auto read = load_credential(next_start, "acme");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "keychain: the keyring is locked");
  auto saved = save_credential(next_start, "acme", KeyCredential{"k"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "keychain: the keyring is locked");
  EXPECT_EQ(secrets.writes, writes);
  EXPECT_EQ(read_file(acme_file), before);
}

TEST_F(CredentialFiles, ADamagedKeyStopsReadsAndSavesAndStays) {
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  const std::string before = read_file(acme_file);
  // The text is well-formed Base64, so what makes the key damaged is its length and not its
  // spelling.
  secrets.set_secret(vault_key_entry, "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ==");  // 31 bytes
  // Taken after the damaged key is in place, so only a write made by the calls below could change
  // the count.
  const int writes = secrets.writes;
  const std::string damaged = "keychain: the Brindlewick key is damaged";

  // Goes through `next_start` because `store` has the intact key in memory from its save.
  auto read = load_credential(next_start, "acme");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), damaged);
  auto saved = save_credential(next_start, "acme", quibb);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), damaged);
  EXPECT_EQ(secrets.writes, writes);
  EXPECT_EQ(read_file(acme_file), before);
}

TEST_F(CredentialFiles, OrganisationsThatAreNoSlug) {
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  // Names are judged as given, without lowering: "Acme" is refused although acme.bin exists. The
  // last one would lead out of the credentials folder if it were joined to the path.
  for (const std::string& org :
       std::vector<std::string>{"Acme", "-acme", std::string(64, 'a'), "", "../acme"}) {
    SCOPED_TRACE(org);
    auto path = credential_file_path(dir, org);
    // The call succeeds with an empty path: a name that is no slug is an answer here, while a
    // missing folder is an error.
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, std::nullopt);
    EXPECT_EQ(read_back(org), std::nullopt);
    auto saved = save_credential(store, org, quibb);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "choose your organisation first");
    // Nothing can be stored under such a name, so deleting it succeeds without touching a file;
    // the checks after the loop confirm that acme.bin survived.
    EXPECT_TRUE(delete_credential(store, org));
  }
  EXPECT_TRUE(fs::exists(acme_file));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "credentials"), fs::directory_iterator{}),
            1);
}

TEST_F(CredentialFiles, FolderNotFixed) {
  CredentialStore unfixed{fs::path(), vault, cache};
  const std::string message = "credential store not initialised";
  EXPECT_EQ(credential_store_dir(fs::path()).error(), message);
  EXPECT_EQ(credential_file_path(fs::path(), "acme").error(), message);
  EXPECT_EQ(load_credential(unfixed, "acme").error(), message);
  EXPECT_EQ(save_credential(unfixed, "acme", quibb).error(), message);
  EXPECT_EQ(delete_credential(unfixed, "acme").error(), message);
  // Both arguments are wrong here, and the missing folder is the one reported.
  EXPECT_EQ(credential_file_path(fs::path(), "Not A Slug").error(), message);
}

TEST_F(CredentialFiles, FilePathIsUnderCredentials) {
  // Spelled the same whether or not the folder is given with a closing slash.
  for (const std::string& folder : {dir.native(), dir.native() + "/"}) {
    SCOPED_TRACE(folder);
    auto path = credential_file_path(folder, "acme");
    ASSERT_TRUE(path && *path);
    // Compares the native strings because path equality goes element by element and would overlook
    // a doubled slash.
    EXPECT_EQ((*path)->native(), acme_file.native());
  }
}

TEST_F(CredentialFiles, DeletingTwiceSucceedsBothTimes) {
  ASSERT_TRUE(save_credential(store, "acme", quibb));
  EXPECT_TRUE(delete_credential(store, "acme"));
  EXPECT_FALSE(fs::exists(acme_file));
  // The second call finds no file and still succeeds, so callers need not check whether one
  // exists.
  EXPECT_TRUE(delete_credential(store, "acme"));
  EXPECT_EQ(read_back("acme"), std::nullopt);
}

TEST_F(CredentialFiles, FileSystemFailuresNameTheirCause) {
  // Root is not held back by permission bits, so the body has to run where they count.
  run_where_permissions_bind(dir, [&] {
    // Without the write bit the folder can be listed and entered, but nothing can be created in
    // it.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto saved = save_credential(store, "acme", quibb);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "cannot create " + (dir / "credentials").string() +
                                 ": Permission denied (os error 13)");

    fs::permissions(dir, fs::perms::owner_all);
    // With the folder already there, the save gets past creating it and fails at writing the file,
    // which has a message of its own.
    fs::create_directories(dir / "credentials");
    fs::permissions(dir / "credentials", fs::perms::owner_read | fs::perms::owner_exec);
    saved = save_credential(store, "acme", quibb);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("cannot save the credential: ")) << saved.error();
    EXPECT_NE(saved.error().find("Permission denied"), std::string::npos) << saved.error();
    // TearDown restores only `dir`, so this inner folder must be writable again before it can be
    // emptied.
    fs::permissions(dir / "credentials", fs::perms::owner_all);
  });
}

TEST_F(CredentialFiles, FailuresOfTheFileSystemAsRoot) {
  // Failures that bind root too: a file where the folder should be, a folder where the file
  // should be.
  write_file(dir / "credentials", "not a folder");
  auto saved = save_credential(store, "acme", quibb);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("cannot create " + (dir / "credentials").string() + ": "))
      << saved.error();
  fs::remove(dir / "credentials");

  // The entry inside matters: an empty folder could be deleted by a remove call that accepts
  // folders, and the deletion below would then succeed.
  fs::create_directories(acme_file / "inside");
  saved = save_credential(store, "acme", quibb);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("cannot save the credential: ")) << saved.error();
  auto deleted = delete_credential(store, "acme");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().starts_with("cannot remove the credential: ")) << deleted.error();
  // A folder in the file's place reads as signed out, although saving and deleting report errors.
  EXPECT_EQ(read_back("acme"), std::nullopt);
}

}  // namespace
}  // namespace brindle
