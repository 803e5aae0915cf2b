#include "brindle/api_client.hpp"

#include <gtest/gtest.h>

#include "auth/tokens.hpp"
#include "fakes/service_fixture.hpp"
#include "fakes/token_endpoint.hpp"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using fakes::FakeResponse;
using fakes::RecordedRequest;
using ordered_json = nlohmann::ordered_json;

ApiError http_error(std::uint16_t status, std::string message,
                    std::optional<json> detail = std::nullopt) {
  return {ApiErrorKind::Http, status, std::move(message), std::move(detail)};
}

class ApiCallTest : public fakes::ServiceTest {
 protected:
  ApiResult call(Method method, std::string path, std::vector<QueryPair> query = {},
                 std::optional<json> body = std::nullopt) {
    const CredentialTokens tokens(access());
    return run(api_call({*http, runtime.blocking_pool(), tokens}, settings, method, std::move(path),
                        std::move(query), std::move(body)));
  }
  ApiResult get_dashboard() { return call(Method::Get, "/api/dashboard/"); }
  void answer_dashboard(FakeResponse response) {
    server.route("GET", "/app/api/dashboard/",
                 [response](const RecordedRequest&) { return response; });
  }
  // The headers of every call with the personal key, in the order sent, then `more`.
  std::vector<std::pair<std::string, std::string>> key_headers(
      std::vector<std::pair<std::string, std::string>> more = {}) {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Host", "127.0.0.1:" + std::to_string(server.port())},
        {"User-Agent", "BrindleDesktop/0.4.1"},
        {"Authorization", std::string("Bearer ") + kKey},
        {"Accept", "application/json"},
        {"X-Brindle-Org", "acme"},
    };
    headers.insert(headers.end(), more.begin(), more.end());
    return headers;
  }
  static constexpr const char* kKey = "vrel_0123456789abcdef";
};

struct AnswerCase {
  const char* name;
  FakeResponse response;
  ApiResult expected;
};

TEST_F(ApiCallTest, EachKindOfAnswerGivesItsValueOrItsExactError) {
  store(KeyCredential{kKey});
  const std::string long_text(1000, 'e');
  const AnswerCase cases[] = {
      {"200 JSON", FakeResponse::json(200, R"({"z":1,"a":"b"})"),
       ordered_json::parse(R"({"z":1,"a":"b"})")},
      {"200 JSON with a charset, empty",
       {200, {{"Content-Type", "application/json; charset=utf-8"}}, ""},
       nullptr},
      {"200 JSON, only white space",
       {200, {{"Content-Type", "application/json"}}, " \r\n\t "},
       nullptr},
      {"200 without a content type, empty", {200, {}, ""}, nullptr},
      {"204", {204, {}, ""}, nullptr},
      {"200 HTML", FakeResponse::html(200, "<!doctype html><p>app</p>"),
       std::unexpected(
           http_error(404, "Brindlewick has no such endpoint (it answered with a web page)"))},
      {"200 labelled application/JSON",
       {200, {{"Content-Type", "application/JSON"}}, "{}"},
       std::unexpected(
           http_error(404, "Brindlewick has no such endpoint (it answered with a web page)"))},
      {"200 JSON that is not JSON", FakeResponse::json(200, "{nope"),
       std::unexpected(ApiError{
           ApiErrorKind::Reply, 0,
           "unreadable reply from Brindlewick: parse error at line 1, column 3: syntax error "
           "while parsing object key - invalid literal",
           std::nullopt})},
      {"401 with JSON", FakeResponse::json(401, R"({"detail":"Invalid token."})"),
       std::unexpected(http_error(401,
                                  "Brindlewick said 401 Unauthorized (not signed in, or the "
                                  "sign-in has no Brindlewick access)",
                                  json{{"detail", "Invalid token."}}))},
      {"401 without a body",
       {401, {}, ""},
       std::unexpected(http_error(401,
                                  "Brindlewick said 401 Unauthorized (not signed in, or the "
                                  "sign-in has no Brindlewick access): "))},
      {"403 with JSON", FakeResponse::json(403, R"({"detail":"No."})"),
       std::unexpected(http_error(403,
                                  "Brindlewick said 403 Forbidden (this sign-in may not do that)",
                                  json{{"detail", "No."}}))},
      {"404 with a page", FakeResponse::html(404, "  <h1>Not Found</h1>\n"),
       std::unexpected(http_error(404, "Brindlewick said 404 Not Found: <h1>Not Found</h1>"))},
      {"500 with JSON", FakeResponse::json(500, R"({"error":"boom"})"),
       std::unexpected(
           http_error(500, "Brindlewick said 500 Internal Server Error", json{{"error", "boom"}}))},
      {"502 with text",
       {502, {{"Content-Type", "text/plain"}}, " upstream down \n"},
       std::unexpected(http_error(502, "Brindlewick said 502 Bad Gateway: upstream down"))},
      {"500 labelled JSON that is not", FakeResponse::json(500, "oops"),
       std::unexpected(http_error(500, "Brindlewick said 500 Internal Server Error: oops"))},
      {"a long error body",
       {400, {}, long_text},
       std::unexpected(http_error(
           400, "Brindlewick said 400 Bad Request: " + long_text.substr(0, 300) + "\u2026"))},
      {"a status without a reason phrase",
       {599, {}, "later"},
       std::unexpected(http_error(599, "Brindlewick said 599 <unknown status code>: later"))},
  };
  for (const auto& c : cases) {
    answer_dashboard(c.response);
    EXPECT_EQ(get_dashboard(), c.expected) << c.name;
  }
}

TEST_F(ApiCallTest, ASuccessfulAnswerKeepsTheServicesMemberOrder) {
  store(KeyCredential{kKey});
  answer_dashboard(FakeResponse::json(200, R"({"z":1,"a":{"y":2,"b":3}})"));
  auto value = get_dashboard();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST_F(ApiCallTest, NoAnswerIsANetworkFailure) {
  store(KeyCredential{kKey});
  answer_dashboard(FakeResponse{.drop_connection = true});
  EXPECT_EQ(get_dashboard(),
            std::unexpected(ApiError{ApiErrorKind::Network, 0,
                                     "Brindlewick is unreachable: Empty reply from server",
                                     std::nullopt}));

  http = HttpClient::build({.user_agent = "BrindleDesktop/0.4.1", .timeout = 300ms});
  answer_dashboard(FakeResponse{.delay = 1min});  // until the server stops
  auto late = get_dashboard();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ApiErrorKind::Network);
  EXPECT_EQ(late.error().status, 0);
  EXPECT_TRUE(late.error().message.starts_with("Brindlewick is unreachable: Operation timed out"))
      << late.error().message;
}

// Whatever of the body was lost, the status stands: a cut 2xx is an empty success, a cut
// failure is that failure.
TEST_F(ApiCallTest, AnAnswerThatBreaksOffAfterItsStatusKeepsItWithAnEmptyBody) {
  store(KeyCredential{kKey});
  http = HttpClient::build({.user_agent = "BrindleDesktop/0.4.1", .timeout = 300ms});
  const AnswerCase cases[] = {
      {"2xx cut short",
       {.status = 200,
        .headers = {{"Content-Type", "application/json"}},
        .body = R"({"a":1})",
        .cut_body_at = 3},
       nullptr},
      {"2xx cut before its body", {.status = 201, .body = "{}", .cut_body_at = 0}, nullptr},
      {"2xx stalled within its body",
       {.status = 200, .body = "[1,2,3]", .cut_body_at = 2, .stall = 1500ms},
       nullptr},
      {"5xx cut short",
       {.status = 500, .body = "Internal error", .cut_body_at = 4},
       std::unexpected(http_error(500, "Brindlewick said 500 Internal Server Error: "))},
      {"5xx stalled within its body",
       {.status = 503, .body = "Try later", .cut_body_at = 4, .stall = 1500ms},
       std::unexpected(http_error(503, "Brindlewick said 503 Service Unavailable: "))},
      // A redirect the client will not follow is an answer too.
      {"endless redirect",
       {.status = 302, .headers = {{"Location", "/app/api/dashboard/"}}},
       std::unexpected(http_error(302, "Brindlewick said 302 Found: "))},
  };
  for (const auto& c : cases) {
    answer_dashboard(c.response);
    EXPECT_EQ(get_dashboard(), c.expected) << c.name;
  }
}

TEST_F(ApiCallTest, AWriteIsNeverResentToAnotherHost) {
  store(KeyCredential{kKey});
  fakes::FakeHttpServer elsewhere(
      [](const RecordedRequest&) { return FakeResponse::json(201, "{}"); });
  server.route("POST", "/app/api/labels/", [&](const RecordedRequest&) {
    return FakeResponse{
        .status = 307,
        .headers = {{"Location", "http://localhost:" + std::to_string(elsewhere.port()) + "/"}}};
  });
  auto answer = call(Method::Post, "/api/labels/", {}, json{{"name", "x"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ApiErrorKind::Http);
  EXPECT_EQ(answer.error().status, 307);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(ApiCallTest, AReadGoesOutWithItsHeadersInOrder) {
  store(KeyCredential{kKey});
  answer_dashboard(FakeResponse::json(200, "{}"));
  server.route("GET", "/app/api/tickets/",
               [](const RecordedRequest&) { return FakeResponse::json(200, "[]"); });
  ASSERT_TRUE(
      call(Method::Get, "/api/tickets/", {{"q", "a b"}, {"page", "2"}, {"labels", "x&y=z"}}));
  ASSERT_TRUE(get_dashboard());

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/app/api/tickets/?q=a+b&page=2&labels=x%26y%3Dz");
  EXPECT_EQ(sent[1].target, "/app/api/dashboard/");
  EXPECT_EQ(sent[0].headers, key_headers());
  EXPECT_EQ(sent[0].body, "");
}

TEST_F(ApiCallTest, AWriteSendsItsBodyAsCompactJson) {
  store(KeyCredential{kKey});
  server.route("PATCH", "/app/api/tickets/7/",
               [](const RecordedRequest&) { return FakeResponse::json(200, R"({"id":7})"); });
  json body = json::parse(R"({"title": "Fix it", "priority": 2})");
  EXPECT_EQ(call(Method::Patch, "/api/tickets/7/", {}, body), ordered_json::parse(R"({"id":7})"));

  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "PATCH");
  EXPECT_EQ(sent.target, "/app/api/tickets/7/");
  EXPECT_EQ(sent.body, R"({"priority":2,"title":"Fix it"})");
  EXPECT_EQ(sent.headers,
            key_headers({{"Content-Type", "application/json"}, {"Content-Length", "31"}}));
}

TEST_F(ApiCallTest, CallsThatFailTheirChecksSendNothing) {
  store(KeyCredential{kKey});
  struct {
    const char* name;
    Settings settings;
    Method method;
    std::string path;
    std::vector<QueryPair> query;
    ApiError error;
  } cases[] = {
      {"not in the allow-list, no organisation",
       Settings{.vrel_base_url = ""},
       Method::Get,
       "/api/secrets/",
       {},
       refused_error("this app does not make the call GET /api/secrets/")},
      {"a query name not allowed",
       settings,
       Method::Get,
       "/api/tickets/",
       {{"evil", "1"}},
       refused_error("this app does not send the query parameter evil")},
      {"no base and no organisation",
       Settings{.vrel_base_url = ""},
       Method::Get,
       "/api/dashboard/",
       {},
       ApiError{ApiErrorKind::App, 0, "choose your organisation first", std::nullopt}},
      {"a base in the clear to another computer",
       Settings{.org = "acme", .vrel_base_url = "http://brindle.example/app"},
       Method::Get,
       "/api/dashboard/",
       {},
       ApiError{ApiErrorKind::App, 0,
                "the Brindlewick address is not used: sign-ins travel only over https, or over "
                "plain http to this "
                "computer",
                std::nullopt}},
      {"no valid organisation for the token",
       Settings{.org = "Acme", .vrel_base_url = server.url("/app")},
       Method::Get,
       "/api/dashboard/",
       {},
       ApiError{ApiErrorKind::Auth, 0, "not signed in", std::nullopt}},
  };
  for (auto& c : cases) {
    settings = c.settings;
    EXPECT_EQ(call(c.method, c.path, c.query), std::unexpected(c.error)) << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiCallTest, TheBaseAddressIsTheSettingAsStoredOrFormedFromTheOrganisation) {
  Settings formed{.org = "acme", .quibb_domain = "id.example", .vrel_base_url = ""};
  EXPECT_EQ(api_base_url(formed), "https://acme.id.example/vrel");
  Settings stored{.org = "", .vrel_base_url = " http://x/app/ "};
  EXPECT_EQ(api_base_url(stored), " http://x/app/ ");
  Settings none{.org = "-acme", .vrel_base_url = ""};
  EXPECT_EQ(api_base_url(none), std::unexpected(std::string("choose your organisation first")));
}

TEST_F(ApiCallTest, WithoutACredentialNothingIsSent) {
  EXPECT_EQ(get_dashboard(),
            std::unexpected(ApiError{ApiErrorKind::Auth, 0, "not signed in", std::nullopt}));
  EXPECT_TRUE(server.requests().empty());
}

class UnauthorizedTest : public ApiCallTest {
 protected:
  void SetUp() override {
    ApiCallTest::SetUp();
    server.route("POST", "/oauth/token/", identity.handler());
  }
  fakes::FakeTokenEndpoint identity{"refresh-0"};
};

TEST_F(UnauthorizedTest, AnOrganisationSignInIsRenewedOnceAndTheCallSentOnceMore) {
  store(QuibbCredential{"access-0", "refresh-0", kNow + 3600});
  answer_dashboard(FakeResponse::json(401, R"({"detail":"expired"})"));
  EXPECT_EQ(get_dashboard(),
            std::unexpected(http_error(401,
                                       "Brindlewick said 401 Unauthorized (not signed in, or the "
                                       "sign-in has no Brindlewick access)",
                                       json{{"detail", "expired"}})));
  EXPECT_EQ(identity.grants(), 1);
  auto sent = server.requests_to("/app/api/dashboard/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-0");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(stored(),
            std::optional<Credential>(QuibbCredential{"access-1", "refresh-1", kNow + 3600}));
}

TEST_F(UnauthorizedTest, TheResendCarriesTheRenewedToken) {
  store(QuibbCredential{"access-0", "refresh-0", kNow + 3600});
  server.route("GET", "/app/api/dashboard/", [](const RecordedRequest& request) {
    if (request.header("Authorization") == "Bearer access-1")
      return FakeResponse::json(200, R"({"ok":true})");
    return FakeResponse::json(401, "{}");
  });
  EXPECT_EQ(get_dashboard(), ordered_json::parse(R"({"ok":true})"));
  EXPECT_EQ(identity.grants(), 1);
}

TEST_F(UnauthorizedTest, APersonalKeyIsNotSentAgain) {
  store(KeyCredential{kKey});
  answer_dashboard(FakeResponse::json(401, "{}"));
  auto answer = get_dashboard();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().status, 401);
  EXPECT_EQ(server.requests_to("/app/api/dashboard/").size(), 1u);
  EXPECT_EQ(identity.grants(), 0);
}

TEST_F(UnauthorizedTest, ARefusedRenewalEndsTheCallAsASignInFailure) {
  store(QuibbCredential{"access-0", "refresh-stale", kNow + 3600});
  answer_dashboard(FakeResponse::json(401, "{}"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_dashboard(),
            std::unexpected(ApiError{
                ApiErrorKind::Auth, 0,
                "not signed in: the Quibb sign-in for this organisation expired", std::nullopt}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(server.requests_to("/app/api/dashboard/").size(), 1u);
  EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace
}  // namespace brindle
