/*
 * Runs the application's `org_choose` call against a fake TLS server that answers for the identity
 * service. The typed name is tidied and checked, looked up with one request, and made current only
 * when the answer says it is active. Tests prepare the answer first, then call choose() and
 * compare the reply with the settings in memory, the settings on disk, the requests received and
 * whether the held desk loop was woken. A failure has to leave all the settings as they were.
 */
#include "auth/org_choose.hpp"

#include <gtest/gtest.h>

#include "fakes/held_desk_loop.hpp"
#include "fakes/https_server.hpp"
#include "fakes/service_fixture.hpp"
#include "net/status_line.hpp"

namespace brindle {
namespace {

using fakes::FakeResponse;
using fakes::HeldDeskLoop;
using fakes::RecordedRequest;

// The full message for names that are refused before a request is made.
constexpr std::string_view kSlugRule =
    "an organisation is its Quibb name: letters, digits and hyphens (e.g. mxv)";

// Serves both to route the fake's answer and to check the request's target, so the two cannot
// drift apart.
std::string status_path(const std::string& slug) {
  return "/api/v1/zell/tenants/" + slug + "/status/";
}

// The identity service's tenant status over TLS, at a domain of "127.0.0.1:<port>"; the
// application trusts the fake's test authority.
class OrgChoose : public fakes::AppTest {
 protected:
  // Set in the constructor so that the root is in place before AppTest::SetUp runs. The member
  // `quibb` is already built when this body starts.
  OrgChoose() { extra_root_pem = quibb.root_pem(); }

  void SetUp() override {
    AppTest::SetUp();
    change_settings([this](Settings& settings) { settings.quibb_domain = domain; });
  }

  // The answer is captured by value because the handler runs after this call has returned. Calling
  // again for the same slug has to replace the earlier answer, which the redirect test relies on.
  void tenant(const std::string& slug, FakeResponse answer) {
    quibb.route("GET", status_path(slug), [answer](const RecordedRequest&) { return answer; });
  }
  // Passes the name on as typed, so that any trimming and lowering seen in the tests is the
  // application's own.
  fakes::PageResult choose(const std::string& org) {
    return app->call_beside_held_loops("org_choose", {{"org", org}});
  }
  // Loads the file afresh and writes it out as JSON, so one string comparison shows whether the
  // settings in memory were also saved.
  std::string settings_on_disk() {
    return settings_to_json(load_settings(state().settings_path()));
  }

  // Must stay above `domain`, whose initialiser asks it for its port.
  fakes::FakeHttpsServer quibb;
  const std::string domain = "127.0.0.1:" + std::to_string(quibb.port());
};

TEST_F(OrgChoose, AnActiveOrganisationBecomesTheCurrentOneAndWakesTheDesk) {
  tenant("beta",
         FakeResponse::json(
             200, R"({"status":"active","plan":"team","name":"  Beta Corp ","subdomain":"beta"})"));
  HeldDeskLoop desk(*app);

  auto reply = choose("beta");
  ASSERT_TRUE(reply) << reply.error();
  // The reply keeps the spaces around the name as the service sent them, while the settings
  // checked below hold it trimmed. The "plan" field is dropped and the order is the application's
  // own.
  EXPECT_EQ(reply->dump(), R"({"subdomain":"beta","name":"  Beta Corp ","status":"active"})");
  EXPECT_TRUE(desk.woken());

  const Settings now = state().settings_snapshot();
  EXPECT_EQ(now.org, "beta");
  EXPECT_EQ(now.org_name, "Beta Corp");
  EXPECT_EQ(now.known_orgs.at("beta"), "Beta Corp");
  EXPECT_TRUE(now.known_orgs.contains("acme")) << "the organisation left behind stays known";
  EXPECT_EQ(settings_on_disk(), settings_to_json(now));

  auto asked = quibb.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].target, status_path("beta"));
  EXPECT_EQ(asked[0].header("Accept"), "application/json");
  // The look-up carries neither a sign-in nor the current organisation in its headers.
  EXPECT_EQ(asked[0].header("Authorization"), "");
  EXPECT_EQ(asked[0].header("X-Brindle-Org"), "");
  EXPECT_EQ(asked[0].body, "");
}

TEST_F(OrgChoose, TheNameIsTrimmedAndLowerCasedBeforeTheLookUp) {
  tenant("acme-2",
         FakeResponse::json(200, R"({"subdomain":"acme-2","name":"Acme Two","status":"active"})"));
  // Loses the outer space and tab and the capital, so "acme-2" is what is looked up and stored.
  ASSERT_TRUE(choose(" Acme-2 \t"));
  EXPECT_EQ(state().settings_snapshot().org, "acme-2");
  EXPECT_EQ(quibb.requests().at(0).target, status_path("acme-2"));
}

TEST_F(OrgChoose, ChoosingTheCurrentOrganisationAgainRefreshesItsNameWithoutWakingTheDesk) {
  // Gives the current organisation an outdated name, so that the refresh can be seen.
  change_settings([](Settings& settings) { settings.org_name = "Acme (old name)"; });
  tenant("acme",
         FakeResponse::json(200, R"({"subdomain":"acme","name":"Acme Ltd","status":"active"})"));
  HeldDeskLoop desk(*app);

  // The capitals are lowered before the comparison with the current organisation, so this counts
  // as no change and the desk has no reason to wake.
  ASSERT_TRUE(choose("ACME"));
  EXPECT_FALSE(desk.woken());
  const Settings now = state().settings_snapshot();
  EXPECT_EQ(now.org_name, "Acme Ltd");
  EXPECT_EQ(now.known_orgs.at("acme"), "Acme Ltd");
  EXPECT_EQ(settings_on_disk(), settings_to_json(now));
}

TEST_F(OrgChoose, TheLookUpFollowsNoRedirectToAnotherHost) {
  // Would answer with a valid, active organisation, so a redirect that was followed would show up
  // as a success. It differs from the first server only in its port.
  fakes::FakeHttpsServer elsewhere(
      [](const RecordedRequest&) {
        return FakeResponse::json(200, R"({"subdomain":"acme","name":"Acme","status":"active"})");
      },
      quibb);
  const std::string target =
      "https://127.0.0.1:" + std::to_string(elsewhere.port()) + status_path("acme");
  for (unsigned status : {301u, 302u, 307u, 308u}) {
    tenant("acme", FakeResponse{.status = status, .headers = {{"Location", target}}});
    auto reply = choose("acme");
    ASSERT_FALSE(reply) << status;
    EXPECT_EQ(reply.error().get<std::string>(), "Quibb said " + std::to_string(status) + " " +
                                                    std::string(reason_phrase(status)) +
                                                    " for \"acme\"");
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(OrgChoose, FailuresChangeNothingAndWakeNoOne) {
  // The server is destroyed at the end of the block, which leaves a port where nothing listens any
  // more.
  std::uint16_t closed_port;
  {
    fakes::FakeHttpServer gone;
    closed_port = gone.port();
  }
  // The first rows break the naming rule and must fail without a request. The others fail on the
  // status code, the organisation's status, the body or the connection. A status of 404 or 503
  // decides the message even when the body is cut short.
  struct Case {
    std::string org;
    std::optional<FakeResponse>
        answer;           // of the service at the configured domain; none: no request
    std::string message;  // the whole message, or its beginning when `prefix`
    bool prefix = false;
    std::string at_domain;  // instead of the fake's domain
  } cases[] = {
      {"-acme", std::nullopt, std::string(kSlugRule)},
      {"acme-", std::nullopt, std::string(kSlugRule)},
      {"a_b", std::nullopt, std::string(kSlugRule)},
      {"", std::nullopt, std::string(kSlugRule)},
      {"   ", std::nullopt, std::string(kSlugRule)},
      {std::string(64, 'a'), std::nullopt, std::string(kSlugRule)},
      {"\u00c4cme", std::nullopt, std::string(kSlugRule)},  // only ASCII capitals are lowered
      {"acme", FakeResponse::json(404, R"({"detail":"Not found."})"),
       "there is no organisation called \"acme\" on " + domain},
      {"acme", FakeResponse::json(500, "{}"), "Quibb said 500 Internal Server Error for \"acme\""},
      {"acme", FakeResponse::json(200, R"({"subdomain":"acme","name":"Acme","status":"Active"})"),
       "\"Acme\" is not active on Quibb (status: Active)"},
      {"acme",
       FakeResponse::json(200, R"({"subdomain":"acme","name":"Acme","status":"suspended"})"),
       "\"Acme\" is not active on Quibb (status: suspended)"},
      {"acme", FakeResponse::json(200, R"({"subdomain":"acme","status":"active"})"),
       "unreadable reply from Quibb: ", true},
      {"acme", FakeResponse::json(200, "[]"), "unreadable reply from Quibb: ", true},
      {"acme", FakeResponse{.drop_connection = true}, "Quibb is unreachable: ", true},
      // An answer that began is no unreachable service.
      {"acme", FakeResponse{.status = 200, .body = R"({"subdomain":"acme"})", .cut_body_at = 5},
       "unreadable reply from Quibb: ", true},
      {"acme", FakeResponse{.status = 404, .body = "gone", .cut_body_at = 1},
       "there is no organisation called \"acme\" on " + domain},
      {"acme", FakeResponse{.status = 503, .body = "busy", .cut_body_at = 1},
       "Quibb said 503 Service Unavailable for \"acme\""},
      {"acme", std::nullopt, "Quibb is unreachable: ", true,
       "127.0.0.1:" + std::to_string(closed_port)},
  };
  for (const auto& c : cases) {
    // The fallback answer is for rows that expect no request; if one arrives all the same, the
    // count below gives it away.
    quibb.set_handler([answer = c.answer](const RecordedRequest&) {
      return answer.value_or(FakeResponse::json(200, "{}"));
    });
    // Set again for each row, so a domain used by one row does not carry over to the next.
    change_settings([&](Settings& settings) {
      settings.quibb_domain = c.at_domain.empty() ? domain : c.at_domain;
    });
    // Taken after the domain is changed, so that any difference found later comes from the call
    // itself.
    const Settings before = state().settings_snapshot();
    const std::string file_before = settings_on_disk();
    // The fake keeps its requests across rows, so each row compares with the count before its own
    // call.
    const std::size_t asked_before = quibb.requests().size();
    // A new loop for each row, so that a wake-up in one cannot be mistaken for a wake-up in
    // another.
    HeldDeskLoop desk(*app);

    auto reply = choose(c.org);
    ASSERT_FALSE(reply) << c.org << " " << c.message;
    const std::string message = reply.error().get<std::string>();
    if (c.prefix) {
      EXPECT_TRUE(message.starts_with(c.message)) << message;
      EXPECT_GT(message.size(), c.message.size()) << "the client's reason follows";
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(quibb.requests().size() > asked_before, c.answer.has_value())
        << c.org << " " << c.message;
    EXPECT_FALSE(desk.woken()) << message;
    EXPECT_EQ(state().settings_snapshot(), before) << message;
    EXPECT_EQ(settings_on_disk(), file_before) << message;
  }
}

}  // namespace
}  // namespace brindle
