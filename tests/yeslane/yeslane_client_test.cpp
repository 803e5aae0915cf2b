/*
 * Checks the layer that talks to the approvals service, from the address in the settings to the
 * answer that comes back. The plain tests feed tables to the functions that need no network: the
 * address rules, the form an address is sent in, the list of allowed calls and the reading of
 * answers. The fixture tests then make calls to a fake server and check the headers, the single
 * token renewal after a 401 and the cases where nothing may be sent at all.
 */
#include "yeslane/yeslane_client.hpp"

#include <gtest/gtest.h>

#include "yeslane_fixture.hpp"

namespace brindle {
namespace {

using fakes::FakeResponse;
using nlohmann::json;

constexpr std::string_view kId = "0b7f1e9a-3c1d-4f2e-9a8b-1c2d3e4f5a6b";

TEST(CheckYeslaneUrl, AcceptsHttpsAndLoopbackHttp) {
  // Blanks around the address and slashes at its end are cut, and the rest stays as typed,
  // including upper case and an empty port. Plain http passes here for loopback hosts, since such
  // a call does not leave the machine.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  https://yeslane.example/ ", "https://yeslane.example"},
      {"https://yeslane.example:8443/base", "https://yeslane.example:8443/base"},
      {"https://yeslane.example///", "https://yeslane.example"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://LOCALHOST:8080", "http://LOCALHOST:8080"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      // Loopback as the parser writes the host, kept as it was given.
      {"http://127.1", "http://127.1"},
      {"http://[0:0::1]", "http://[0:0::1]"},
      {"https://yeslane.example:65535", "https://yeslane.example:65535"},
      {"https://yeslane.example:", "https://yeslane.example:"},
      // An internationalised name is a host like any other, kept as it was given.
      {"https://bücher.example", "https://bücher.example"},
      {" https://BÜCHER.example:8443/pfad/ä/ ", "https://BÜCHER.example:8443/pfad/ä"},
  };
  for (const auto& [address, normalised] : cases) {
    EXPECT_EQ(check_yeslane_url(address), normalised) << address;
  }
}

TEST(CheckYeslaneUrl, RefusesWithTheRulesText) {
  const std::string not_url = "the approvals server address is not a URL";
  const std::string https = "the approvals server must use https";
  const std::string plain = "the approvals server address is a plain https address";
  const std::pair<std::string_view, std::string> cases[] = {
      {"yeslane.example", not_url},
      {"", not_url},
      {"https://", not_url},
      {"https:yeslane.example", not_url},  // no "//": no host, whatever a browser would guess
      {"https://yeslane.example:99999", not_url},
      {"https://yeslane.example:65536", not_url},
      {"http://yeslane.example", https},
      {"http://127.0.0.1.example.com", https},
      {"http://127.0.0.2", https},
      {"ftp://yeslane.example", https},
      {"https://yeslane.example/?", plain},
      {"https://yeslane.example/?a=1", plain},
      {"https://yeslane.example#", plain},
      {"https://me@yeslane.example", plain},
      {"https://jö@bücher.example", plain},
      // Addresses of other schemes are URLs, just not of an approvals server.
      {"javascript:alert('a b')", https},
      {"mailto:team@yeslane.example", https},
      {"file:///etc/passwd", https},
      {"http://bücher.example", https},
      // What a request could not carry as it is written.
      {"https://yeslane .example", not_url},
      {"https://yeslane.example/a b", not_url},
      {"https://yeslane.example\\api", not_url},
      {"https:\\\\yeslane.example", not_url},
      {"https://yeslane.example/%zz", not_url},
      {"https://yeslane.example/%4", not_url},
      {"https://bü cher.example", not_url},
      {"https://a\u2100.example", not_url},  // its name maps to "a/c": no host of its own
      {"1https://yeslane.example", not_url},
  };
  for (const auto& [address, text] : cases) {
    EXPECT_EQ(check_yeslane_url(address), std::unexpected(text)) << address;
  }
}

TEST(YeslaneRequestAddress, AnInternationalNameGoesOutInPunycode) {
  // The address is kept as typed but sent in ASCII: the host name lower-cased and in punycode, the
  // path percent-encoded from its UTF-8 bytes, which for ä are C3 A4.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://bücher.example", "https://xn--bcher-kva.example"},
      {"https://BÜCHER.example:8443/pfad/ä", "https://xn--bcher-kva.example:8443/pfad/%C3%A4"},
      {"https://yeslane.example/base", "https://yeslane.example/base"},
      {"http://[::1]:9000", "http://[::1]:9000"},
  };
  for (const auto& [address, sent] : cases) {
    EXPECT_EQ(yeslane_request_address(address), sent) << address;
  }
}

TEST(CheckYeslaneCall, AllowsTheEightCallsAndNothingElse) {
  const std::string id(kId);
  // An empty text means that the call is allowed. Ids must be complete and in lower case. The
  // value of after may have 18 digits but not 19, so an accepted one fits a signed 64-bit integer,
  // whose largest value has 19 digits. A refused name or value is quoted with control characters
  // escaped, so a tab shows as \t in the message.
  const std::pair<YeslaneCall, std::string> cases[] = {
      {{Method::Get, "me", {}, std::nullopt}, ""},
      {{Method::Get, "inbox", {{"status", "pending"}}, std::nullopt}, ""},
      {{Method::Get, "inbox/" + id, {}, std::nullopt}, ""},
      {{Method::Post, "inbox/" + id + "/decide", {}, json{{"choice", "a"}, {"signature", "s"}}},
       ""},
      {{Method::Get, "feed", {{"after", "0"}}, std::nullopt}, ""},
      {{Method::Get, "feed", {{"after", std::string(18, '9')}}, std::nullopt}, ""},
      {{Method::Get, "devices", {}, std::nullopt}, ""},
      {{Method::Post, "devices", {}, json{{"name", "n"}, {"platform", "linux"}}}, ""},
      {{Method::Post, "devices/" + id + "/revoke", {}, std::nullopt}, ""},
      {{Method::Get, "inbox/0B7F1E9A-3C1D-4F2E-9A8B-1C2D3E4F5A6B", {}, std::nullopt},
       "this app does not make the Yeslane call GET inbox/0B7F1E9A-3C1D-4F2E-9A8B-1C2D3E4F5A6B"},
      {{Method::Get, "inbox/" + id.substr(1), {}, std::nullopt},
       "this app does not make the Yeslane call GET inbox/" + id.substr(1)},
      {{Method::Delete, "devices", {}, std::nullopt},
       "this app does not make the Yeslane call DELETE devices"},
      {{Method::Patch, "inbox", {}, std::nullopt},
       "this app does not make the Yeslane call PATCH inbox"},
      {{Method::Get, "inbox/" + id + "/decide", {}, std::nullopt},
       "this app does not make the Yeslane call GET inbox/" + id + "/decide"},
      {{Method::Get, "/me", {}, std::nullopt}, "this app does not make the Yeslane call GET /me"},
      {{Method::Get, "me", {{"x\ty", "1"}}, std::nullopt},
       R"(this app does not send "x\ty" to Yeslane)"},
      {{Method::Get, "inbox", {{"status", "done"}}, std::nullopt},
       R"(this app does not send status="done" to Yeslane)"},
      {{Method::Get, "feed", {{"after", "-1"}}, std::nullopt},
       R"(this app does not send after="-1" to Yeslane)"},
      {{Method::Get, "feed", {{"after", "1.5"}}, std::nullopt},
       R"(this app does not send after="1.5" to Yeslane)"},
      {{Method::Get, "feed", {{"after", ""}}, std::nullopt},
       R"(this app does not send after="" to Yeslane)"},
      {{Method::Get, "feed", {{"after", std::string(19, '1')}}, std::nullopt},
       "this app does not send after=\"" + std::string(19, '1') + "\" to Yeslane"},
      {{Method::Get, "me", {}, json::object()}, "a read carries no body"},
      {{Method::Post, "devices", {}, json::array()}, "a Yeslane body is a JSON object"},
      {{Method::Post, "inbox/" + id + "/decide", {}, json{{"choice", "a"}, {"note", "n"}}},
       "POST inbox/" + id + "/decide may not send the field \"note\""},
  };
  for (const auto& [call, refusal] : cases) {
    auto checked = check_yeslane_call(call);
    if (refusal.empty()) {
      // gtest evaluates the streamed parts only when the check fails, so error() is not called on
      // a result that holds no error.
      EXPECT_TRUE(checked) << call.path << ": " << checked.error();
    } else {
      EXPECT_EQ(checked, std::unexpected(refusal)) << call.path;
    }
  }
}

TEST(ReadYeslaneAnswer, SuccessIsTheJsonAndFailureCarriesItsStatus) {
  struct Case {
    long status;
    std::string body;
    YeslaneResult read;
  };
  // A success that is empty, is not JSON or nests too deep reads as null and not as an error; 127
  // nested arrays still pass and 128 do not. A failure text is the message, then the status and
  // any error code in brackets. A message that is not a text becomes "the request failed", while
  // an empty one is kept, which leaves two blanks before "(422 x)". The 403 case has "(404)" in
  // its message and must still carry status 403.
  const Case cases[] = {
      {200, "", json()},
      {200, "not json", json()},
      {204, R"({"b":1,"a":2})", json{{"a", 2}, {"b", 1}}},
      {200, std::string(200, '[') + std::string(200, ']'), json()},
      {200, std::string(128, '[') + std::string(128, ']'), json()},
      {200, std::string(127, '[') + std::string(127, ']'),
       json::parse(std::string(127, '[') + std::string(127, ']'))},
      {500, "<html>oops</html>",
       std::unexpected(YeslaneError{"Yeslane: the request failed (500)", 500})},
      {401, R"({"message":"expired"})",
       std::unexpected(YeslaneError{"Yeslane: expired (401)", 401})},
      {401, R"({"message":"expired","error":"token"})",
       std::unexpected(YeslaneError{"Yeslane: expired (401 token)", 401})},
      {422, R"({"message":"","error":"x"})",
       std::unexpected(YeslaneError{"Yeslane:  (422 x)", 422})},
      {403, R"x({"message":"gone (404)","error":""})x",
       std::unexpected(YeslaneError{"Yeslane: gone (404) (403)", 403})},
      {404, R"({"message":7})",
       std::unexpected(YeslaneError{"Yeslane: the request failed (404)", 404})},
  };
  for (const auto& [status, body, read] : cases) {
    EXPECT_EQ(read_yeslane_answer(status, body), read) << status << " " << body;
  }
}

using YeslaneClientTest = YeslaneTest;

TEST_F(YeslaneClientTest, SendsTheHeadersAndAnEmptyObjectForAPostWithoutBody) {
  std::string id(kId);
  // The fake knows no device with this id and answers 404, but the call did go out, so its path,
  // body and headers can still be checked.
  YeslaneCall revoke{Method::Post, "devices/" + id + "/revoke", {}, std::nullopt};
  auto answer = run(yeslane_call(access(), settings, std::move(revoke)));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), (YeslaneError{"Yeslane: no such device (404)", 404}));
  auto sent = api_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/yl/api/v1/devices/" + id + "/revoke");
  // A post without a body goes out as an empty object, so what is sent is still valid for its JSON
  // content type.
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(sent[0].header("X-Quibb-Org"), "acme");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
}

TEST_F(YeslaneClientTest, AnInternationalNameIsSentInItsAsciiForm) {
  std::string address = server.url("/yl");
  // Full-width letters: the URL standard's domain rules map the name to "localhost".
  address.replace(address.find("127.0.0.1"), 9,
                  "\uFF4C\uFF4F\uFF43\uFF41\uFF4C\uFF48\uFF4F\uFF53\uFF54");
  settings.yeslane_url = address;
  // The check returns the full-width letters unchanged; the ASCII form appears only in what is
  // sent.
  ASSERT_EQ(check_yeslane_url(address), address);
  YeslaneCall me{Method::Get, "me", {}, std::nullopt};
  ASSERT_TRUE(run(yeslane_call(access(), settings, std::move(me))));
  auto sent = api_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].header("Host").starts_with("localhost:")) << sent[0].header("Host");
}

TEST_F(YeslaneClientTest, TrailingSlashesLeaveOneBeforeTheApi) {
  settings.yeslane_url = server.url("/yl///");
  YeslaneCall feed{Method::Get, "feed", {{"after", "0"}}, std::nullopt};
  auto answer = run(yeslane_call(access(), settings, std::move(feed)));
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_EQ(api_requests().size(), 1u);
  EXPECT_EQ(api_requests()[0].target, "/yl/api/v1/feed?after=0");
}

TEST_F(YeslaneClientTest, ARefusedCallIsNeverSent) {
  YeslaneCall call{Method::Delete, "devices", {}, std::nullopt};
  auto answer = run(yeslane_call(access(), settings, std::move(call)));
  EXPECT_EQ(answer.error().message, "this app does not make the Yeslane call DELETE devices");
  EXPECT_TRUE(api_requests().empty());
}

TEST_F(YeslaneClientTest, WithoutAnOrganisationNoTokenIsLookedUp) {
  for (std::string org : {"", "Not A Slug"}) {
    settings.org = org;
    YeslaneCall me{Method::Get, "me", {}, std::nullopt};
    auto answer = run(yeslane_call(access(), settings, std::move(me)));
    EXPECT_EQ(answer.error(), YeslaneError{"choose your organization first"});
  }
  // Looks at the server's whole list and not just the API calls, so a token request would show up
  // here too.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(YeslaneClientTest, A401RenewsTheTokenOnceAndSendsAgain) {
  // One refusal: the first attempt gets a 401, the token is renewed, and the second attempt
  // succeeds with the new token, which makes two API calls and one grant.
  yeslane.refuse_next(1);
  YeslaneCall me{Method::Get, "me", {}, std::nullopt};
  auto answer = run(yeslane_call(access(), settings, me));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(tokens.grants(), 1);
  auto sent = api_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + tokens.access_token());

  // Now the repeated call is refused as well. The attempt and its one repeat bring the total to 2
  // + 2 = 4 calls and 2 grants, and the 401 goes to the caller.
  yeslane.refuse_next(2);
  answer = run(yeslane_call(access(), settings, me));
  EXPECT_EQ(answer.error(), (YeslaneError{"Yeslane: the token has expired (401)", 401}));
  EXPECT_EQ(api_requests().size(), 4u);  // no third attempt
  EXPECT_EQ(tokens.grants(), 2);
}

TEST_F(YeslaneClientTest, A401WithAnErrorAlsoRenewsButA403DoesNot) {
  yeslane.answer_next(FakeResponse::json(401, R"({"message":"no","error":"invalid_token"})"));
  YeslaneCall me{Method::Get, "me", {}, std::nullopt};
  EXPECT_TRUE(run(yeslane_call(access(), settings, me)));
  EXPECT_EQ(tokens.grants(), 1);

  // The message mentions 401 but the status is 403. Renewal goes by the status, so the number of
  // grants stays at 1.
  yeslane.answer_next(FakeResponse::json(403, R"x({"message":"no (401)"})x"));
  auto answer = run(yeslane_call(access(), settings, me));
  EXPECT_EQ(answer.error(), (YeslaneError{"Yeslane: no (401) (403)", 403}));
  EXPECT_EQ(tokens.grants(), 1);
}

TEST_F(YeslaneClientTest, NoAnswerIsUnreachable) {
  yeslane.answer_next(FakeResponse{.drop_connection = true});
  YeslaneCall me{Method::Get, "me", {}, std::nullopt};
  auto answer = run(yeslane_call(access(), settings, me));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("Yeslane is unreachable: "))
      << answer.error().message;
  // Status 0 means that no HTTP answer came, which sets this apart from a refusal by the service.
  EXPECT_EQ(answer.error().status, 0);
}

TEST_F(YeslaneClientTest, ATokenThatWouldBreakItsHeaderIsNeverSent) {
  // The line break in the token would end the Authorization header and begin a second one, so the
  // call fails before anything is sent.
  store(QuibbCredential{"access-1\r\nX-Injected: 1", std::nullopt, kNow + 3600});
  YeslaneCall me{Method::Get, "me", {}, std::nullopt};
  auto answer = run(yeslane_call(access(), settings, me));
  EXPECT_EQ(answer.error(),
            YeslaneError{"Yeslane is unreachable: the token cannot be sent in a header"});
  EXPECT_TRUE(api_requests().empty());
}

TEST_F(YeslaneClientTest, APersonalKeyCannotApprove) {
  // Puts a personal key in place of the Quibb token. The kind of credential is checked before the
  // call goes out, so the service gets no request.
  store(KeyCredential{"vrel_personal_key_0000001"});
  YeslaneCall me{Method::Get, "me", {}, std::nullopt};
  auto answer = run(yeslane_call(access(), settings, me));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("approvals need your organization's Quibb"));
  EXPECT_TRUE(api_requests().empty());
}

}  // namespace
}  // namespace brindle
