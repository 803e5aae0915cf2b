/*
 * Checks how a device shows its status, enrols its key and is revoked, against a fake service and
 * a yeslane.bin in the test's own folder. The fixture's helpers each run one operation to its end;
 * the tests then compare the returned status, the stored record and what the service received or
 * now lists. Much of this pins the order of local and remote work, since a failure between the two
 * must not lose a key the service may already hold. Tests change the settings between calls to
 * stand for another server or organisation.
 */
#include "yeslane/device_commands.hpp"

#include <gtest/gtest.h>

#include "fakes/file_size_limit.hpp"
#include "yeslane/device.hpp"
#include "yeslane_fixture.hpp"

namespace brindle {
namespace {

using fakes::FakeResponse;
using nlohmann::json;

class DeviceCommandsTest : public YeslaneTest {
 protected:
  std::expected<YeslaneStatus, std::string> status() {
    return run(device_status(access(), settings));
  }
  std::expected<YeslaneStatus, std::string> enrol(std::string name = "Desk",
                                                  std::optional<std::string> code = std::nullopt) {
    return run(enrol_device(access(), settings, std::move(name), std::move(code)));
  }
  std::expected<YeslaneStatus, std::string> revoke() {
    return run(revoke_device(access(), settings));
  }
  // Unwraps the load unchecked, so it is for tests where the store opens. Empty means no file, or
  // one that does not open.
  std::optional<Device> device() { return *load_device(credentials()); }
  std::vector<json> enrol_bodies() {
    std::vector<json> bodies;
    // Refused attempts count too, in the order they were sent. The exact path and method keep out
    // the list request and revocations, whose path goes on with the device's id.
    for (const auto& request : api_requests()) {
      if (request.method == "POST" && request.path() == "/yl/api/v1/devices") {
        bodies.push_back(json::parse(request.body));
      }
    }
    return bodies;
  }
  std::filesystem::path device_file() { return dir / "yeslane.bin"; }
};

TEST_F(DeviceCommandsTest, NoDeviceFileAsksNoService) {
  auto shown = status();
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, (YeslaneStatus{.server = settings.yeslane_url, .quibb = true}));
  // Compared as text, so the order of the members is fixed as well, and absent values must be
  // written as null, not left out.
  EXPECT_EQ(yeslane_status_json(*shown).dump(),
            R"({"server":")" + settings.yeslane_url +
                R"(","enrolled":false,"device_id":null,"name":"","fingerprint":null,)"
                R"("status":"none","error":null,"quibb":true})");
  EXPECT_TRUE(api_requests().empty());
}

// RFC 8032's TEST 1 key; its fingerprint worked out with sha256sum over the public key.
constexpr std::string_view kTestOneSeed = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
constexpr std::string_view kTestOnePublicKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
constexpr std::string_view kTestOneFingerprint = "21FE-31DF-A154-A261";

// Enrolment takes up a key already on disk: the seed saved here must come back in the stored
// record, its public key in the request and its fingerprint in the status.
TEST_F(DeviceCommandsTest, EnrolsAKeyAndShowsTheServicesStatus) {
  // A key made earlier, as a refused enrolment leaves it.
  ASSERT_TRUE(
      save_device(credentials(), Device{std::string(kTestOneSeed), "", "", std::nullopt, ""}));
  yeslane.require_enrol_code("AB-12");
  auto enrolled = enrol("  My desk  ", "  AB-12 ");
  ASSERT_TRUE(enrolled) << enrolled.error();
  auto listed = yeslane.devices();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(enrolled->device_id, listed[0].id);
  EXPECT_TRUE(enrolled->enrolled);
  EXPECT_EQ(enrolled->name, "My desk");
  EXPECT_EQ(enrolled->status, "trusted");
  EXPECT_EQ(enrolled->error, std::nullopt);

  auto stored = device();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->server, settings.yeslane_url);
  EXPECT_EQ(stored->org, "acme");
  EXPECT_EQ(stored->seed, kTestOneSeed);
  EXPECT_EQ(enrolled->fingerprint, kTestOneFingerprint);
  EXPECT_EQ(enrol_bodies().at(0), (json{{"name", "My desk"},
                                        {"platform", "linux"},
                                        {"public_key", kTestOnePublicKey},
                                        {"enrol_code", "AB-12"}}));

  settings.yeslane_url += "/";  // the same server
  EXPECT_EQ(enrol(), std::unexpected(std::string(
                         "this device is already enrolled with this server; revoke it first to "
                         "enrol again")));
}

// Neither a refusal nor a save that fails after the service took the key leads to a second key.
TEST_F(DeviceCommandsTest, AFailedEnrolmentKeepsTheKeyForTheNext) {
  yeslane.require_enrol_code("right");
  // The refused attempt already leaves a key-only record: the status has a fingerprint while
  // enrolled stays false. The later attempts must send that same key.
  EXPECT_EQ(enrol("Desk", "wrong"),
            std::unexpected(std::string("Yeslane: that enrol code is not valid (403)")));
  auto shown = status();
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->enrolled);
  ASSERT_TRUE(shown->fingerprint);
  const std::string fingerprint = *shown->fingerprint;

  // The limit ends with the lambda, before anything else writes a file. The save breaks off after
  // the service has accepted the key, so one device is listed there while the local record still
  // has no id.
  auto unsaved = [&] {
    fakes::FileSizeLimit limit(64);  // shorter than any record: the key-only file stays
    return enrol("Desk", "right");
  }();
  EXPECT_EQ(unsaved,
            std::unexpected(std::string("cannot save yeslane.bin: File too large (os error 27)")));
  EXPECT_EQ(yeslane.devices().size(), 1u);
  shown = status();
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->enrolled);
  EXPECT_EQ(shown->fingerprint, fingerprint);

  ASSERT_TRUE(enrol("Desk", "right"));
  auto bodies = enrol_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1]["public_key"], bodies[0]["public_key"]);
  EXPECT_EQ(bodies[2]["public_key"], bodies[0]["public_key"]);
  EXPECT_EQ(status()->fingerprint, fingerprint);
}

TEST_F(DeviceCommandsTest, NamesAndCodesAreTrimmedAndCut) {
  // Blank after trimming counts as not given: the name falls back to the machine's, and the code
  // is left out of the body rather than sent empty.
  ASSERT_TRUE(enrol("   ", "  "));
  json body = enrol_bodies().at(0);
  EXPECT_EQ(body["name"], machine_name());
  EXPECT_FALSE(body.contains("enrol_code"));

  std::string long_name;
  // A two-byte character 100 times makes 200 bytes. The service gets the first 160, which are 80
  // whole characters, so the cut splits none.
  for (int i = 0; i < 100; ++i) long_name += "\xc3\xa9";
  // The record on disk belongs to acme, so enrolling again is not refused for another
  // organisation, which is given a sign-in of its own.
  settings.org = "other";
  store(QuibbCredential{"access-1", "r", kNow + 3600}, "other");
  auto enrolled = enrol(long_name);
  ASSERT_TRUE(enrolled) << enrolled.error();
  EXPECT_EQ(enrol_bodies().at(1)["name"], long_name.substr(0, 160));
}

TEST_F(DeviceCommandsTest, AReplyWithoutAProperIdLeavesTheDeviceUnenrolled) {
  // In turn: an id in capitals, one with 11 digits in its last group instead of 12, an id outside
  // the device member, and a reply that is no object. The 201 does not make up for them.
  for (std::string reply : {R"({"device":{"id":"0B7F1E9A-3C1D-4F2E-9A8B-1C2D3E4F5A6B"}})",
                            R"({"device":{"id":"0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6"}})",
                            R"({"id":"0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b"})", "null"}) {
    yeslane.answer_next(FakeResponse::json(201, reply));
    EXPECT_EQ(enrol(), std::unexpected(std::string("Yeslane's answer named no device"))) << reply;
    EXPECT_EQ(device()->device_id, std::nullopt);
  }
}

TEST_F(DeviceCommandsTest, AnotherServerSeesTheKeyButNoEnrolment) {
  ASSERT_TRUE(enrol());
  std::string fingerprint = *status()->fingerprint;
  std::string first_server = settings.yeslane_url;
  settings.yeslane_url = server.url("/other");
  auto shown = status();
  EXPECT_FALSE(shown->enrolled);
  EXPECT_EQ(shown->status, "none");
  EXPECT_EQ(shown->fingerprint, fingerprint);
  EXPECT_EQ(revoke(), std::unexpected(std::string("this device is not enrolled with this server")));

  // The status shows a plain-http address as not enrolled, with no error, while enrolling and
  // revoking refuse it. Revoke names the scheme and not the missing enrolment, so the address is
  // checked first.
  settings.yeslane_url = "http://yeslane.example";
  shown = status();
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->enrolled);
  EXPECT_EQ(shown->error, std::nullopt);
  EXPECT_EQ(enrol(), std::unexpected(std::string("the approvals server must use https")));
  EXPECT_EQ(revoke(), std::unexpected(std::string("the approvals server must use https")));

  settings.yeslane_url = first_server;
  EXPECT_TRUE(status()->enrolled);
}

TEST_F(DeviceCommandsTest, TheServicesListDecidesTheStatus) {
  ASSERT_TRUE(enrol());
  std::string id = *device()->device_id;
  yeslane.set_device_status(id, "pending");
  EXPECT_EQ(status()->status, "pending");

  // A listed device whose status is a number gives unknown without an error; a list without the
  // device and a failed request give unknown with an error text. None of the three makes the call
  // itself fail.
  yeslane.answer_next(
      FakeResponse::json(200, R"({"devices":[{"id":")" + id + R"(","status":3}]})"));
  auto shown = status();
  EXPECT_EQ(shown->status, "unknown");
  EXPECT_EQ(shown->error, std::nullopt);

  yeslane.answer_next(FakeResponse::json(200, R"({"devices":[]})"));
  shown = status();
  EXPECT_EQ(shown->status, "unknown");
  EXPECT_EQ(shown->error, "this server does not list this device for you");

  yeslane.answer_next(FakeResponse::json(503, R"({"message":"down"})"));
  shown = status();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status, "unknown");
  EXPECT_EQ(shown->error, "Yeslane: down (503)");
}

TEST_F(DeviceCommandsTest, RevokeForgetsTheKeySoTheNextEnrolmentDrawsANewOne) {
  ASSERT_TRUE(enrol());
  std::string fingerprint = *status()->fingerprint;
  auto revoked = revoke();
  ASSERT_TRUE(revoked) << revoked.error();
  EXPECT_EQ(*revoked, (YeslaneStatus{.server = settings.yeslane_url, .quibb = true}));
  EXPECT_FALSE(std::filesystem::exists(device_file()));
  EXPECT_EQ(yeslane.devices().at(0).status, "revoked");
  EXPECT_EQ(revoke(), std::unexpected(std::string("this device is not enrolled")));
  ASSERT_TRUE(enrol());
  EXPECT_NE(status()->fingerprint, fingerprint);
}

// A key that no longer opens may still be trusted by the service: it is kept, never replaced.
TEST_F(DeviceCommandsTest, AnEnrolmentKeepsEachDeviceFileThatDidNotOpen) {
  // The first file is set aside as .unreadable; the second finds that name taken and gets .2, so
  // neither overwrites the other.
  const std::pair<std::string, std::string> damaged[] = {
      {"yeslane.bin.unreadable", "sealed under a key that is gone"},
      {"yeslane.bin.unreadable.2", "cut short"}};
  for (const auto& [kept, bytes] : damaged) {
    // Skipped in the first round, where there is no file yet; in the second it ends the first
    // round's enrolment before its file is overwritten.
    if (device()) {
      ASSERT_TRUE(revoke());
    }
    write_bytes(device_file(), bytes);
    auto enrolled = enrol();
    ASSERT_TRUE(enrolled) << enrolled.error();
    EXPECT_TRUE(enrolled->enrolled);
  }
  for (const auto& [kept, bytes] : damaged) EXPECT_EQ(read_bytes(dir / kept), bytes) << kept;
}

TEST_F(DeviceCommandsTest, RevokeRemovesTheCopiesOfTheKeyThatKilledSavesLeft) {
  ASSERT_TRUE(enrol());
  const std::string sealed = read_bytes(device_file());
  // A number after the name marks a temporary. Revoking removes it along with the file itself, but
  // must leave the one set aside as .unreadable.
  write_bytes(dir / "yeslane.bin.3082118741", sealed);
  write_bytes(dir / "yeslane.bin.unreadable", "kept aside");
  ASSERT_TRUE(revoke());
  EXPECT_FALSE(std::filesystem::exists(dir / "yeslane.bin.3082118741"));
  EXPECT_EQ(read_bytes(dir / "yeslane.bin.unreadable"), "kept aside");
}

// Only the service's status says the device is unknown there, never the words of its message.
TEST_F(DeviceCommandsTest, RevokeTakesOnlyA404AsDone) {
  struct Case {
    FakeResponse answer;
    std::optional<std::string> failure;
  };
  // The 403 carries (404) in its message and the page of the 500 has (404 in a heading, so
  // searching the text would take both for done. The error ends with the true status: "not yours
  // (404)" becomes "not yours (404) (403)".
  const Case cases[] = {
      {FakeResponse::json(404, R"({"message":"no such device"})"), std::nullopt},
      {FakeResponse::json(403, R"x({"message":"not yours (404)"})x"),
       "Yeslane: not yours (404) (403)"},
      {FakeResponse::html(500, "<h1>(404</h1>"), "Yeslane: the request failed (500)"},
  };
  for (const auto& [answer, failure] : cases) {
    // Enrols in the first round and again after the 404 removed the file; the 403 leaves the
    // enrolment in place, so the third round uses it.
    if (!device() || !device()->device_id) {
      ASSERT_TRUE(enrol());
    }
    std::string before = read_bytes(device_file());
    yeslane.answer_next(answer);
    auto revoked = revoke();
    if (failure) {
      EXPECT_EQ(revoked, std::unexpected(*failure));
      EXPECT_EQ(read_bytes(device_file()), before);
    } else {
      ASSERT_TRUE(revoked) << revoked.error();
      EXPECT_FALSE(revoked->enrolled);
      EXPECT_FALSE(std::filesystem::exists(device_file()));
    }
  }
}

TEST_F(DeviceCommandsTest, AKeyThatCannotBeRemovedIsAFailure) {
  ASSERT_TRUE(enrol());
  std::string id = *device()->device_id;
  // The service revokes the device while a folder with a file in it takes the key file's place.
  server.route("POST", "/yl/api/v1/devices/" + id + "/revoke", [this](const auto&) {
    // This runs after revoke has read the record and before it removes the file. The folder needs
    // something inside, as an empty one could be removed just like a file.
    std::filesystem::remove(device_file());
    std::filesystem::create_directories(device_file() / "inside");
    return FakeResponse::json(200, "{}");
  });
  EXPECT_EQ(
      revoke(),
      std::unexpected(std::string("cannot remove yeslane.bin: Directory not empty (os error 39)")));
}

TEST_F(DeviceCommandsTest, OnlyAQuibbSignInCanApprove) {
  EXPECT_TRUE(status()->quibb);
  store(KeyCredential{"vrel_personal_key_0000001"});
  EXPECT_FALSE(status()->quibb);
  settings.org = "other";  // nothing stored for it
  EXPECT_FALSE(status()->quibb);
}

TEST_F(DeviceCommandsTest, ALockedKeyringFailsInPlaceOfShowingNoDevice) {
  ASSERT_TRUE(enrol());
  fakes::MemorySecretStore locked;
  locked.failure = "the keyring is locked";
  // A vault and a cache of their own, so nothing the fixture's pair has already read can stand in
  // for the locked keyring. The folder with the enrolled record is the same.
  Vault locked_vault{locked};
  CredentialCache locked_cache;
  ServiceAccess locked_access{
      *http, runtime.blocking_pool(), {dir, locked_vault, locked_cache}, locks};
  for (auto outcome : {run(device_status(locked_access, settings)),
                       run(enrol_device(locked_access, settings, "Desk", std::nullopt)),
                       run(revoke_device(locked_access, settings))}) {
    EXPECT_EQ(outcome, std::unexpected(std::string("keychain: the keyring is locked")));
  }
  // The service is as it was, so neither a second enrolment nor a revocation got through before
  // the keyring failed.
  EXPECT_EQ(yeslane.devices().size(), 1u);
  EXPECT_EQ(yeslane.devices()[0].status, "trusted");
}

}  // namespace
}  // namespace brindle
