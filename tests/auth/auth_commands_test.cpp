/*
 * Calls the commands for sign-in status, signing out, listing organisations and forgetting one as
 * the page would, and checks their replies against the files and settings behind them. A test
 * first starts the application on chosen settings, then saves credentials through the
 * application's own store and calls commands. Replies are mostly compared as JSON text, so member
 * order counts as well as values. Refusals and failures must leave settings and other
 * organisations' credentials as they were.
 */
#include "auth/auth_commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "auth/credential_files.hpp"
#include "core/data_folder_fixture.hpp"
#include "fakes/app_harness.hpp"
#include "fakes/held_desk_loop.hpp"

namespace {

namespace fs = std::filesystem;
using brindle::Answer;
using brindle::json;
using brindle::Settings;
using brindle::fakes::AppHarness;
using brindle::fakes::HeldDeskLoop;

// The helpers below that reach into the application dereference app, so start must come first in a
// test.
class AuthCommands : public DataFolderTest {
 protected:
  // Starts the application on settings.json holding `settings` (normalised at start).
  void start(const json& settings) {
    // Ends the old application before its settings file is replaced. Assigning the new one alone
    // would build it while the old one still ran on the same folder.
    app.reset();
    fs::create_directories(data);
    write_bytes(settings_file(), settings.dump());
    app = std::make_unique<AppHarness>(data);
  }

  brindle::CredentialStore store() const { return app->managed().credentials->credentials(); }
  // Saves through the running application's store, so the commands see the credential at once. A
  // failed assertion here leaves only this helper, and the test goes on.
  void sign_in(const std::string& org, const brindle::Credential& credential) {
    ASSERT_TRUE(brindle::save_credential(store(), org, credential));
  }
  fs::path credential_file(const std::string& org) const {
    return data / "credentials" / (org + ".bin");
  }
  Settings stored() const { return app->managed().state->settings_snapshot(); }

  std::string status_dump() {
    auto reply = app->call("auth_status");
    // The error is streamed only when the check fails, which matters because a successful reply
    // has no error to read. The empty string returned then matches no expected status.
    EXPECT_TRUE(reply) << reply.error();
    return reply ? reply->dump() : "";
  }

  std::unique_ptr<AppHarness> app;
};

// Builds the exact reply text. The arguments go in unescaped, so they must not contain quotes or
// backslashes.
std::string status(const std::string& kind, bool quibb_available, const std::string& org,
                   const std::string& org_name) {
  return R"({"kind":")" + kind + R"(","quibb_available":)" + (quibb_available ? "true" : "false") +
         R"(,"redirect_uri":"http://127.0.0.1:47613/callback","org":")" + org +
         R"(","org_name":")" + org_name +
         R"(","dev_build":false,"dev_sign_in":false,"dev_problem":null})";
}

TEST_F(AuthCommands, StatusWithoutAnOrganisationIsNoneAndCannotSignIn) {
  start(json::object());
  EXPECT_EQ(status_dump(), status("none", false, "", ""));
}

TEST_F(AuthCommands, StatusOfAValidOrganisationWithoutACredential) {
  start({{"org", "acme"}, {"org_name", "Acme Ltd"}});
  EXPECT_EQ(status_dump(), status("none", true, "acme", "Acme Ltd"));
}

// A client id of blanks counts as none. The underscore makes acme_ltd invalid, yet the status
// still reports it as the organisation.
TEST_F(AuthCommands, SignInIsAvailableOnlyWithAClientIdAndAValidOrganisation) {
  start({{"org", "acme"}, {"quibb_client_id", "  "}});
  EXPECT_EQ(status_dump(), status("none", false, "acme", ""));
  start({{"org", "acme_ltd"}});
  EXPECT_EQ(status_dump(), status("none", false, "acme_ltd", ""));
}

TEST_F(AuthCommands, StatusNamesTheKindOfTheStoredCredential) {
  struct Case {
    brindle::Credential credential;
    const char* kind;
  };
  // The last row has no refresh value and a zero, and still reports quibb: the status follows the
  // kind of credential stored, not its contents.
  const Case cases[] = {
      {brindle::KeyCredential{"vrel_0123456789"}, "key"},
      {brindle::QuibbCredential{"access", "refresh", 1'900'000'000}, "quibb"},
      {brindle::QuibbCredential{"access", std::nullopt, 0}, "quibb"},
  };
  start({{"org", "acme"}, {"org_name", "Acme"}});
  for (const auto& c : cases) {
    sign_in("acme", c.credential);
    EXPECT_EQ(status_dump(), status(c.kind, true, "acme", "Acme"));
  }
}

TEST_F(AuthCommands, OnlyTheCurrentOrganisationsCredentialCounts) {
  start({{"org", "acme"}});
  sign_in("beta", brindle::KeyCredential{"vrel_0123456789"});
  EXPECT_EQ(status_dump(), status("none", true, "acme", ""));
  // Saving beta's credential has already made the credentials folder, which this raw write relies
  // on.
  write_bytes(credential_file("acme"), "not sealed by the vault");
  EXPECT_EQ(status_dump(), status("none", true, "acme", ""))
      << "a file that does not decrypt is no sign-in";
}

TEST_F(AuthCommands, StatusFailsWithTheKeychainsTextWhenACredentialCannotBeRead) {
  start({{"org", "acme"}});
  app->secrets->failure = "the keyring is locked";
  EXPECT_EQ(status_dump(), status("none", true, "acme", ""))
      << "without a file the keychain is not asked";

  // The keychain must work for a moment so that the separate vault can seal a credential.
  app->secrets->failure.reset();
  // Signed in by an earlier run: this one has no vault key in memory yet.
  brindle::Vault earlier_run(*app->secrets);
  // A separate cache keeps the saved credential out of the running application's memory, so the
  // next status has to open the file and ask the keychain for the key.
  brindle::CredentialCache earlier_cache;
  ASSERT_TRUE(brindle::save_credential({data, earlier_run, earlier_cache}, "acme",
                                       brindle::KeyCredential{"vrel_0123456789"}));
  app->secrets->failure = "the keyring is locked";
  EXPECT_EQ(app->call("auth_status"), std::unexpected(Answer("keychain: the keyring is locked")));
}

TEST_F(AuthCommands, SigningOutTwiceRemovesTheFileAndChangesNothingElse) {
  // Only beta is listed, but the start adds the current organisation to known_orgs, which is why
  // the list at the end shows both.
  start({{"org", "acme"}, {"org_name", "Acme"}, {"known_orgs", {{"beta", "Beta"}}}});
  sign_in("acme", brindle::KeyCredential{"vrel_0123456789"});
  sign_in("beta", brindle::KeyCredential{"vrel_9876543210"});
  const Settings before = stored();
  // The file still holds the compact text that start wrote, while a save writes the pretty form.
  // Equal bytes therefore show that signing out saved nothing.
  const std::string file_before = read_bytes(settings_file());
  HeldDeskLoop desk(*app);

  EXPECT_EQ(app->call("auth_sign_out"), Answer(nullptr));
  // The second call finds no file to remove and must still succeed.
  EXPECT_EQ(app->call("auth_sign_out"), Answer(nullptr));

  EXPECT_FALSE(fs::exists(credential_file("acme")));
  EXPECT_TRUE(fs::exists(credential_file("beta")));
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(read_bytes(settings_file()), file_before);
  EXPECT_TRUE(app->events.events().empty());
  EXPECT_FALSE(desk.woken());
  EXPECT_EQ(status_dump(), status("none", true, "acme", "Acme"));
  EXPECT_EQ(app->call("orgs_list")->dump(),
            R"([{"org":"acme","name":"Acme","current":true,"signed_in":false},)"
            R"({"org":"beta","name":"Beta","current":false,"signed_in":true}])");
}

TEST_F(AuthCommands, SigningOutWithoutAValidOrganisationIsNoError) {
  for (const json& org : {json(""), json("acme_ltd")}) {
    start({{"org", org}});
    EXPECT_EQ(app->call("auth_sign_out"), Answer(nullptr)) << org;
  }
}

TEST_F(AuthCommands, SigningOutFailsWhenTheFileCannotBeRemoved) {
  start({{"org", "acme"}});
  // The folder needs something inside it, because an ordinary remove would delete an empty folder
  // and the command would succeed.
  fs::create_directories(credential_file("acme") / "inside");
  auto reply = app->call("auth_sign_out");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().get<std::string>().starts_with("cannot remove the credential: "))
      << reply.error();
}

TEST_F(AuthCommands, OrgsListIsEmptyWithoutKnownOrganisations) {
  start(json::object());
  EXPECT_EQ(app->call("orgs_list")->dump(), "[]");
}

// The list comes from known_orgs, not from the credential files, so other is missing although it
// has a credential. An empty name falls back to the slug, as zeta shows.
TEST_F(AuthCommands, OrgsListGivesEachKnownOrganisationInSlugOrder) {
  start({{"org", "mid"}, {"known_orgs", {{"zeta", ""}, {"alpha", "Alpha Ltd"}, {"mid", "Mid"}}}});
  sign_in("zeta", brindle::KeyCredential{"vrel_0123456789"});
  sign_in("other", brindle::KeyCredential{"vrel_0123456789"});
  EXPECT_EQ(app->call("orgs_list")->dump(),
            R"([{"org":"alpha","name":"Alpha Ltd","current":false,"signed_in":false},)"
            R"({"org":"mid","name":"Mid","current":true,"signed_in":false},)"
            R"({"org":"zeta","name":"zeta","current":false,"signed_in":true}])");
}

TEST_F(AuthCommands, ForgettingTheCurrentOrganisationIsRefused) {
  // Another known organisation is present, so the refusal is due to acme being current and not to
  // its being the last one.
  start({{"org", "acme"}, {"known_orgs", {{"beta", "Beta"}}}});
  sign_in("acme", brindle::KeyCredential{"vrel_0123456789"});
  const std::string file_before = read_bytes(settings_file());
  const Settings before = stored();
  EXPECT_EQ(app->call("org_forget", {{"org", "acme"}}),
            std::unexpected(Answer("switch to another organisation before removing this one")));
  EXPECT_TRUE(fs::exists(credential_file("acme")));
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(read_bytes(settings_file()), file_before);
}

TEST_F(AuthCommands, ForgettingAnotherOrganisationRemovesItAndItsCredential) {
  start(
      {{"org", "acme"}, {"known_orgs", {{"acme", "Acme"}, {"beta", "Beta"}, {"gamma", "Gamma"}}}});
  sign_in("acme", brindle::KeyCredential{"vrel_0123456789"});
  sign_in("beta", brindle::KeyCredential{"vrel_9876543210"});
  EXPECT_EQ(app->call("org_forget", {{"org", "beta"}}), Answer(nullptr));

  const std::map<std::string, std::string> remaining{{"acme", "Acme"}, {"gamma", "Gamma"}};
  EXPECT_EQ(stored().known_orgs, remaining);
  // Memory and disk must agree: the file loads back to the same settings and has the exact bytes
  // of a normal save.
  EXPECT_EQ(brindle::load_settings(settings_file()), stored());
  EXPECT_EQ(read_bytes(settings_file()), brindle::settings_to_pretty_json(stored()));
  EXPECT_FALSE(fs::exists(credential_file("beta")));
  EXPECT_TRUE(fs::exists(credential_file("acme")));
  EXPECT_EQ(app->call("orgs_list")->dump(),
            R"([{"org":"acme","name":"Acme","current":true,"signed_in":true},)"
            R"({"org":"gamma","name":"Gamma","current":false,"signed_in":false}])");
}

}  // namespace
