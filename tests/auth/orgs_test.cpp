/*
 * Checks the list of known organisations and the removal of a stored sign-in, using real
 * credential files in a temporary folder. An organisation counts as signed in when its credential
 * file exists, so tests prepare that state by saving a credential or by putting a folder where the
 * file belongs. Removal tidies the typed name, refuses the current organisation and returns the
 * slug it acted on.
 */
#include "auth/orgs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "fakes/memory_secret_store.hpp"

namespace brindle {
namespace {

namespace fs = std::filesystem;

class Orgs : public ::testing::Test {
 protected:
  fs::path dir =
      fs::temp_directory_path() / ("orgs-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fakes::MemorySecretStore secrets;
  Vault vault{secrets};
  CredentialCache cache;
  CredentialStore store{dir, vault, cache};

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // A failed assertion ends only this helper; the calling test carries on, already marked as
  // failed.
  void sign_in(const std::string& org) {
    ASSERT_TRUE(save_credential(store, org, KeyCredential{"k"}));
  }
};

TEST_F(Orgs, ListsKnownOrganisationsInSlugOrder) {
  sign_in("beta");
  // Given out of order to show the sorting. Beta has an empty name, so its slug is shown in its
  // place.
  auto entries = orgs_entries({{"beta", ""}, {"alpha", "Alpha Ltd"}}, "beta", dir);
  EXPECT_EQ(entries, (std::vector<OrgEntry>{{"alpha", "Alpha Ltd", false, false},
                                            {"beta", "beta", true, true}}));
}

TEST_F(Orgs, CurrentButUnknownIsNotListedAndAFolderIsNoSignIn) {
  sign_in("gamma");
  // Has the right name for delta's sign-in but is a folder, so delta must be listed as not signed
  // in.
  fs::create_directories(dir / "credentials" / "delta.bin");
  // Gamma is current and signed in, yet absent from the known names, so it does not appear. "Bad
  // Slug" could have no credential file but is still listed.
  auto entries = orgs_entries({{"delta", "D"}, {"Bad Slug", ""}}, "gamma", dir);
  EXPECT_EQ(entries, (std::vector<OrgEntry>{{"Bad Slug", "Bad Slug", false, false},
                                            {"delta", "D", false, false}}));
  EXPECT_EQ(orgs_entries({{"gamma", ""}}, "gamma", fs::path()),
            (std::vector<OrgEntry>{{"gamma", "gamma", true, false}}))
      << "no folder fixed: nobody is signed in";
}

TEST_F(Orgs, EntryJsonKeepsItsFieldOrderWhereTheJsonTypeKeepsOrder) {
  // ordered_json keeps fields as they were inserted, while the plain json type below sorts them by
  // name.
  nlohmann::ordered_json ordered = OrgEntry{"acme", "Acme", true, false};
  EXPECT_EQ(ordered.dump(), R"({"org":"acme","name":"Acme","current":true,"signed_in":false})");
  nlohmann::json sorted = std::vector<OrgEntry>{{"acme", "Acme", true, false}};
  EXPECT_EQ(sorted.dump(), R"([{"current":true,"name":"Acme","org":"acme","signed_in":false}])");
}

TEST_F(Orgs, ForgettingTheCurrentOrganisationIsRefused) {
  sign_in("beta");
  // Each spelling comes down to "beta" before it is compared. The last begins with a no-break
  // space, so trimming covers more than ASCII. Its literal is split because the letters "be" would
  // otherwise be read as further hex digits of the escape.
  for (std::string_view org : {"beta", "  BETA\t", "Beta",
                               "\xC2\xA0"
                               "beta"}) {
    SCOPED_TRACE(org);
    auto forgot = forget_org_credential(org, "beta", store);
    ASSERT_FALSE(forgot);
    EXPECT_EQ(forgot.error(), "switch to another organisation before removing this one");
  }
  EXPECT_TRUE(fs::exists(dir / "credentials" / "beta.bin"));
}

TEST_F(Orgs, ForgettingRemovesTheSignInAndGivesTheSlug) {
  sign_in("alpha");
  sign_in("beta");
  auto forgot = forget_org_credential(" Alpha ", "beta", store);
  ASSERT_TRUE(forgot);
  // The tidied slug comes back, not the text that was typed.
  EXPECT_EQ(*forgot, "alpha");
  EXPECT_FALSE(fs::exists(dir / "credentials" / "alpha.bin"));
  EXPECT_TRUE(fs::exists(dir / "credentials" / "beta.bin"));

  forgot = forget_org_credential("unknown", "beta", store);
  ASSERT_TRUE(forgot) << "an organisation without a file is no error";
  EXPECT_EQ(*forgot, "unknown");
}

TEST_F(Orgs, ForgettingStopsWhenTheFileCannotGo) {
  // A folder with something in it cannot be removed like a file, so the deletion fails and its
  // error is passed on.
  fs::create_directories(dir / "credentials" / "alpha.bin" / "inside");
  auto forgot = forget_org_credential("alpha", "beta", store);
  ASSERT_FALSE(forgot);
  EXPECT_TRUE(forgot.error().starts_with("cannot remove the credential: ")) << forgot.error();

  forgot = forget_org_credential("alpha", "beta", CredentialStore{fs::path(), vault, cache});
  ASSERT_FALSE(forgot);
  EXPECT_EQ(forgot.error(), "credential store not initialised");
}

}  // namespace
}  // namespace brindle
