/*
 * Checks the blocking send of the HTTP client against real local servers, both by the result it
 * returns and by the requests the servers recorded. Most tests set up a server with a fixed
 * answer, send through a new client, and then look at both sides. Redirects to a second server
 * show what may leave the first host, and proxy variables show which route a request takes. Tests
 * about connection reuse keep one client for all their sends, since the connections belong to it.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/environment_fixture.hpp"
#include "fakes/http_server.hpp"
#include "fakes/https_server.hpp"

namespace {

using namespace std::chrono_literals;
using brindle::fakes::FakeHttpServer;
using brindle::fakes::FakeHttpsServer;
using brindle::fakes::FakeResponse;
using brindle::fakes::RecordedRequest;

// Each call builds a client with no open connections, so tests that count connections call it once
// and keep the result. Tests about time-outs pass a short one in place of the 30 s.
std::shared_ptr<brindle::HttpClient> client(std::chrono::milliseconds timeout = 30s) {
  return brindle::HttpClient::build({.user_agent = "BrindleDesktop/0.4.1", .timeout = timeout});
}

// A redirect to `other` under the name localhost, which the client cannot tell is the same
// computer as 127.0.0.1.
FakeResponse redirect_to_other_host(unsigned status, const FakeHttpServer& other) {
  return {
      .status = status,
      .headers = {{"Location", "http://localhost:" + std::to_string(other.port()) + "/landed"}}};
}

TEST(HttpClient, SendsTheUserAgentAndTheRequestAsGiven) {
  FakeHttpServer server(
      [](const RecordedRequest&) { return FakeResponse::json(201, R"({"id":7})"); });
  auto answer =
      client()->send({.method = "PATCH",
                      .url = server.url("/api/tickets/7/?a=1"),
                      .headers = {{"Accept", "application/json"}, {"X-Brindle-Org", "mxv"}},
                      .body = R"({"title":"x"})"});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, R"({"id":7})");
  EXPECT_EQ(answer->header("content-type"), "application/json");

  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "PATCH");
  // The slash before the query and the query itself must arrive unchanged.
  EXPECT_EQ(seen.target, "/api/tickets/7/?a=1");
  EXPECT_EQ(seen.header("User-Agent"), "BrindleDesktop/0.4.1");
  EXPECT_EQ(seen.header("Accept"), "application/json");
  EXPECT_EQ(seen.header("X-Brindle-Org"), "mxv");
  // A header that was not sent reads as an empty string from the record.
  EXPECT_EQ(seen.header("Accept-Encoding"), "") << "no compression is asked for";
  EXPECT_EQ(seen.body, R"({"title":"x"})");
}

TEST(HttpClient, AHeaderValueWithALineBreakIsNeverSent) {
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{}; });
  // Covers CR LF, a bare LF and a NUL byte. The last one needs its length of 3, because a string
  // built from the literal alone would end at the NUL and hold just "a".
  const std::string values[] = {"token\r\nX-Injected: 1", "token\nX-Injected: 1",
                                std::string("a\0b", 3)};
  for (const auto& value : values) {
    auto answer =
        client()->send({.url = server.url("/"), .headers = {{"Authorization", "Bearer " + value}}});
    ASSERT_FALSE(answer);
    // The message names the header but not its value, so the token does not end up in an error
    // text.
    EXPECT_EQ(answer.error().message, "header Authorization cannot be sent");
  }
  // Looked at before the next send, which does reach the server.
  EXPECT_TRUE(server.requests().empty());
  // A tab is legal within a header value, so the refusal must not cover every control character.
  EXPECT_TRUE(client()->send({.url = server.url("/"), .headers = {{"X-Tab", "a\tb"}}}));
}

TEST(HttpClient, AsksForAnythingWhenTheRequestSetsNoAccept) {
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{}; });
  ASSERT_TRUE(client()->send({.url = server.url("/")}));
  // This is the value libcurl sends by default when no Accept is set.
  EXPECT_EQ(server.requests().at(0).header("Accept"), "*/*");
}

TEST(HttpClient, AnswersThatTakeLongerThanTheTimeOutFail) {
  // Far longer than any late time-out: the server lets go when it stops.
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{.delay = 1min}; });
  // The answer is due after a minute and the client waits 300 ms, so only the time-out can end
  // this send.
  auto answer = client(300ms)->send({.url = server.url("/slow")});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, brindle::HttpFailure::timeout);
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  FakeHttpServer server([](const RecordedRequest& request) {
    // The number in the path is the count of redirects left. From /10 the tenth redirect leads to
    // /0, which answers. From /11 the tenth leads to /1, whose own redirect is the eleventh and
    // makes the send fail.
    int hop = std::stoi(request.target.substr(1));
    if (hop == 0) return FakeResponse::json(200, R"("arrived")");
    return FakeResponse{.status = 302, .headers = {{"Location", "/" + std::to_string(hop - 1)}}};
  });
  auto ten = client()->send({.url = server.url("/10")});
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->body, R"("arrived")");

  auto eleven = client()->send({.url = server.url("/11")});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, brindle::HttpFailure::too_many_redirects);
}

TEST(HttpClient, CredentialsDoNotFollowARedirectToAnotherHost) {
  FakeHttpServer other([](const RecordedRequest&) { return FakeResponse{}; });
  FakeHttpServer first([&](const RecordedRequest&) {
    // localhost is another host than 127.0.0.1 as far as the client can tell
    return FakeResponse{
        .status = 302,
        .headers = {{"Location", "http://localhost:" + std::to_string(other.port()) + "/"}}};
  });
  ASSERT_TRUE(
      client()->send({.url = first.url("/"), .headers = {{"Authorization", "Bearer secret"}}}));
  // Shows first that the redirect was followed; without a request at the second server, a missing
  // header would prove nothing and the index below would be out of range.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), "");
}

TEST(HttpClient, ABodyNeverFollowsARedirectToAnotherHost) {
  struct Case {
    const char* method;
    unsigned status;
  };
  // 307 and 308 keep the method and the body. By custom 301 and 302 turn only a POST into a GET,
  // so DELETE and PUT would carry their body along as well.
  for (auto [method, status] : {Case{"POST", 307}, Case{"POST", 308}, Case{"PUT", 307},
                                Case{"PATCH", 308}, Case{"DELETE", 301}, Case{"PUT", 302}}) {
    SCOPED_TRACE(std::string(method) + " " + std::to_string(status));
    FakeHttpServer other([](const RecordedRequest&) { return FakeResponse{}; });
    FakeHttpServer first(
        [&](const RecordedRequest&) { return redirect_to_other_host(status, other); });
    auto answer = client()->send(
        {.method = method, .url = first.url("/token/"), .body = "refresh_token=secret"});
    // A redirect that is not followed counts as an answer, not as a failure, so the caller has to
    // look at the status.
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, status) << "the redirect itself is the answer";
    EXPECT_TRUE(other.requests().empty());
  }
}

TEST(HttpClient, ABodyFollowsARedirectOnItsOwnHost) {
  FakeHttpServer server([](const RecordedRequest& request) {
    // Only the first path redirects; the 308 then requires the same method and body at /here,
    // which the second recorded request shows.
    if (request.path() == "/moved")
      return FakeResponse{.status = 308, .headers = {{"Location", "/here"}}};
    return FakeResponse::json(200, R"("arrived")");
  });
  auto answer = client()->send({.method = "POST", .url = server.url("/moved"), .body = "a=1"});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, R"("arrived")");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "a=1");
}

TEST(HttpClient, APostMovedBy303GoesOnAsAGetWithoutItsBody) {
  FakeHttpServer other([](const RecordedRequest&) { return FakeResponse::json(200, "{}"); });
  FakeHttpServer first([&](const RecordedRequest&) { return redirect_to_other_host(303, other); });
  // A 303 turns the POST into a GET with no body, so nothing is left that must stay on the first
  // host and the redirect is followed, unlike the 307 and 308 cases above.
  ASSERT_TRUE(client()->send({.method = "POST", .url = first.url("/"), .body = "code=secret"}));
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].method, "GET");
  EXPECT_EQ(other.requests()[0].body, "");
}

TEST(HttpClient, ARequestKeptOnItsHostFollowsRedirectsOnlyThere) {
  FakeHttpServer other([](const RecordedRequest&) { return FakeResponse{}; });
  FakeHttpServer first([&](const RecordedRequest& request) {
    if (request.path() == "/away") return redirect_to_other_host(302, other);
    // The target /slash/ differs from /slash, so the second request falls through to the last
    // answer and the chain ends after one hop.
    if (request.path() == "/slash")
      return FakeResponse{.status = 301, .headers = {{"Location", "/slash/"}}};
    return FakeResponse::json(200, R"("here")");
  });
  // This request has neither a body nor credentials and would otherwise be followed to the other
  // host; stay_on_host alone makes the 302 the answer.
  auto away = client()->send({.url = first.url("/away"), .stay_on_host = true});
  ASSERT_TRUE(away) << away.error().message;
  EXPECT_EQ(away->status, 302);
  EXPECT_TRUE(other.requests().empty());

  auto near = client()->send({.url = first.url("/slash"), .stay_on_host = true});
  ASSERT_TRUE(near) << near.error().message;
  EXPECT_EQ(near->body, R"("here")");
}

TEST(HttpClient, ARedirectFromHttpsToHttpIsRefused) {
  FakeHttpServer plain([](const RecordedRequest&) { return FakeResponse{}; });
  FakeHttpsServer secure([&](const RecordedRequest&) {
    return FakeResponse{.status = 302, .headers = {{"Location", plain.url("/")}}};
  });
  // The client must trust the secure server's root, or the handshake would fail before any
  // redirect arrived, and with the same failure kind that is expected below.
  auto http = brindle::HttpClient::build(
      {.user_agent = "BrindleDesktop/0.4.1", .extra_root_pem = secure.root_pem()});
  // Cuts off the five letters of "https" and keeps the rest from "://" on, so that each spelling
  // of the scheme can be put in front.
  const std::string address = secure.url("/").substr(std::string_view("https").size());
  // Schemes are the same in any case, so the refusal must not hang on the lower-case spelling.
  for (const std::string scheme : {"https", "HTTPS", "Https"}) {
    SCOPED_TRACE(scheme);
    auto answer =
        http->send({.url = scheme + address, .headers = {{"Authorization", "Bearer secret"}}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, brindle::HttpFailure::other);
  }
  // The bearer token would have crossed the network in the clear if the plain server had been
  // asked even once.
  EXPECT_TRUE(plain.requests().empty());
}

TEST(HttpClient, AGetWithABodyIsSentAsAGet) {
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{}; });
  ASSERT_TRUE(
      client()->send({.method = "GET", .url = server.url("/search/"), .body = R"({"q":"x"})"}));
  auto seen = server.requests().at(0);
  // libcurl makes a request with post data a POST unless the method is set explicitly, so a body
  // alone must not change what was asked for.
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.body, R"({"q":"x"})");
}

// Leaves only the proxy variables a test sets itself.
void clear_proxy_variables(ScopedEnvironment& environment) {
  // Both spellings go, and no_proxy with them, since a value from the machine running the tests
  // could send a request elsewhere or exempt a host from the proxy.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    environment.set(name, std::nullopt);
  }
}

// A proxy that answers every request itself.
struct FakeProxy {
  // An ordinary HTTP server can play the proxy, because a proxied plain request is a normal
  // request whose target is the full URL.
  FakeHttpServer server{
      [](const RecordedRequest&) { return FakeResponse::json(200, R"("proxied")"); }};
  std::string address() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
};

TEST(HttpClient, ThisComputerIsNeverReachedThroughAProxy) {
  FakeProxy proxy;
  FakeHttpServer server(
      [](const RecordedRequest&) { return FakeResponse::json(200, R"("direct")"); });
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    ScopedEnvironment environment;
    clear_proxy_variables(environment);
    environment.set(variable, proxy.address());
    // The name and the address both mean this computer, and the exemption must hold for each.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      auto answer =
          client()->send({.url = "http://" + host + ":" + std::to_string(server.port()) + "/"});
      ASSERT_TRUE(answer) << host << ": " << answer.error().message;
      // The body tells the route: "direct" comes from the server itself, "proxied" from the proxy.
      EXPECT_EQ(answer->body, R"("direct")") << host;
    }
  }
  // The proxy outlives both loops, so this covers all eight pairs of variable and host.
  EXPECT_TRUE(proxy.server.requests().empty());
}

TEST(HttpClient, PlainHttpElsewhereGoesThroughTheProxyOfEitherSpelling) {
  // libcurl by itself reads http_proxy in lower case only, so the upper-case round passes only if
  // the client takes care of that variable.
  for (const char* variable : {"http_proxy", "HTTP_PROXY"}) {
    SCOPED_TRACE(variable);
    FakeProxy proxy;
    ScopedEnvironment environment;
    clear_proxy_variables(environment);
    environment.set(variable, proxy.address());
    // Names under .invalid do not resolve, so an answer can only have come through the proxy. The
    // second spelling checks that the choice of proxy ignores the case of the scheme.
    for (const char* url : {"http://backlog.invalid/api/", "HTTP://backlog.invalid/api/"}) {
      auto answer = client()->send({.url = url});
      ASSERT_TRUE(answer) << url << ": " << answer.error().message;
      EXPECT_EQ(answer->body, R"("proxied")") << url;
    }
    auto seen = proxy.server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // A proxy receives the whole URL as the target, where a server asked directly would receive
    // just /api/.
    EXPECT_EQ(seen[0].target, "http://backlog.invalid/api/");
  }
}

TEST(HttpClient, EachProxyVariableLibcurlReadsIsFollowedElsewhere) {
  struct Case {
    const char* variable;
    const char* url;
  };
  const Case cases[] = {
      {"https_proxy", "https://backlog.invalid/api/"},
      {"HTTPS_PROXY", "https://backlog.invalid/api/"},
      {"all_proxy", "https://backlog.invalid/api/"},
      {"ALL_PROXY", "http://backlog.invalid/api/"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.variable);
    FakeProxy proxy;
    ScopedEnvironment environment;
    // all_proxy is a fallback for when no variable for the scheme is set, so a leftover
    // https_proxy would take its place.
    clear_proxy_variables(environment);
    environment.set(test.variable, proxy.address());
    // The fake proxy opens no tunnel, so an https request fails; it is enough that it was asked.
    (void)client()->send({.url = test.url});
    auto seen = proxy.server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The forms differ: for https the proxy is asked to CONNECT to a host and port, for http it
    // gets the full URL. Both contain the host name.
    EXPECT_NE(seen[0].target.find("backlog.invalid"), std::string::npos) << seen[0].target;
  }
}

TEST(HttpClient, AFailureAfterTheStatusLineCarriesTheStatus) {
  FakeHttpServer server([](const RecordedRequest& request) {
    // On /cut the connection ends after 10 of 100 bytes; on any other path it stays open for a
    // minute without sending the rest, so the client's time-out ends it. Either way the status
    // line has already arrived.
    return FakeResponse{.status = request.path() == "/cut" ? 201u : 503u,
                        .body = std::string(100, 'x'),
                        .cut_body_at = 10,
                        .stall = request.path() == "/cut" ? 0ms : 1min};
  });
  auto cut = client()->send({.url = server.url("/cut")});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().status, 201);

  auto stalled = client(300ms)->send({.url = server.url("/stalled")});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, brindle::HttpFailure::timeout);
  EXPECT_EQ(stalled.error().status, 503);

  // Declared before the redirecting server, whose answer refers to it by reference.
  FakeHttpServer mute([](const RecordedRequest&) { return FakeResponse{.delay = 1min}; });
  FakeHttpServer redirecting([&](const RecordedRequest&) {
    return FakeResponse{.status = 307, .headers = {{"Location", mute.url("/")}}};
  });
  auto unanswered = client(300ms)->send({.url = redirecting.url("/")});
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().kind, brindle::HttpFailure::timeout);
  // The first hop did deliver a 307, so the status must be cleared when the next hop starts.
  EXPECT_EQ(unanswered.error().status, 0) << "the redirect's status is not the answer's";
}

TEST(HttpClient, UnreachableServerIsAConnectFailure) {
  unsigned short port;
  {
    FakeHttpServer gone([](const RecordedRequest&) { return FakeResponse{}; });
    // The port is noted while the server runs and used after the block has destroyed it, so that
    // nothing listens there any more.
    port = gone.port();
  }
  auto answer = client()->send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, brindle::HttpFailure::connect);
}

TEST(HttpClient, ReusesTheConnectionForRequestsInARow) {
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{}; });
  // One client for all three sends; a new one each time would have no connection to reuse. The
  // server numbers connections from 1, so each request must show 1.
  auto http = client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(http->send({.url = server.url("/")}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) EXPECT_EQ(request.connection, 1);
}

// The client starts libcurl with its first request: requests that all start a fresh client at
// once each go out, and afterwards share its connections.
TEST(HttpClient, FirstRequestsSentTogetherAllArriveAndShareConnections) {
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{}; });
  auto http = client();
  constexpr int kSenders = 8;
  // Sized before the threads start, so each writes to a slot of its own and no lock is needed.
  std::vector<brindle::HttpResult> answers(kSenders);
  {
    // A jthread joins when destroyed, so the end of this block waits for all senders before the
    // answers are read.
    std::vector<std::jthread> senders;
    for (auto& answer : answers)
      senders.emplace_back([&] { answer = http->send({.url = server.url("/")}); });
  }
  for (const auto& answer : answers) EXPECT_TRUE(answer) << answer.error().message;
  ASSERT_TRUE(http->send({.url = server.url("/after")}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), kSenders + 1u);
  // Eight senders open at most eight connections, so a ninth would mean that the last request
  // opened its own.
  EXPECT_LE(seen.back().connection, kSenders) << "the last request reuses a connection";
}

// The service may have acted on a write whose kept-alive connection died before the answer:
// the write is not sent again behind the caller's back, while reads keep their connection.
TEST(HttpClient, AWriteWhoseConnectionDiesUnansweredIsSentOnce) {
  FakeHttpServer server([](const RecordedRequest& request) {
    // Reads are answered as usual; any other method has its connection closed without a status
    // line.
    return FakeResponse{.drop_connection = request.method != "GET"};
  });
  auto http = client();
  for (const char* method : {"POST", "PATCH", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    // The read comes first so that an open connection is at hand for the write. libcurl may repeat
    // a request when a reused connection dies before any answer, which is the case this test is
    // about.
    ASSERT_TRUE(http->send({.url = server.url("/read")}));
    auto written = http->send({.method = method, .url = server.url("/write"), .body = "{}"});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().status, 0);
    // The server keeps the writes of earlier rounds too, so only those with this round's method
    // are counted.
    EXPECT_EQ(std::ranges::count(server.requests_to("/write"), std::string(method),
                                 &RecordedRequest::method),
              1);
  }
  // A write sent on the connection of the reads would have taken it down and forced the next read
  // onto a new one. All four reads on connection 1 show that the writes went out on others.
  for (const auto& read : server.requests_to("/read")) EXPECT_EQ(read.connection, 1);
}

TEST(HttpClient, ReachesATlsServerOnlyThroughTheRootItWasGiven) {
  FakeHttpsServer server(
      [](const RecordedRequest&) { return FakeResponse::json(200, R"({"over":"tls"})"); });
  ASSERT_TRUE(server.url("/").starts_with("https://127.0.0.1:"));
  auto trusting = brindle::HttpClient::build(
      {.user_agent = "BrindleDesktop/0.4.1", .extra_root_pem = server.root_pem()});
  auto answer = trusting->send({.url = server.url("/status/")});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"over":"tls"})");

  // Serves only as the source of a root that did not sign the first server's certificate.
  FakeHttpsServer stranger;
  auto other_root = brindle::HttpClient::build(
      {.user_agent = "BrindleDesktop/0.4.1", .extra_root_pem = stranger.root_pem()});
  // One client has no extra root and the other has the wrong one; trusting some extra root must
  // not mean trusting any server.
  for (const auto& http : {client(), other_root}) {
    auto refused = http->send({.url = server.url("/status/")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, brindle::HttpFailure::other);
    // The kind "other" also covers unrelated failures, so the message has to show that the
    // certificate was the cause.
    EXPECT_NE(refused.error().message.find("certificate"), std::string::npos)
        << refused.error().message;
  }
  // The certificate is checked during the handshake, before any request is written, so the count
  // stays at the one request of the trusting client.
  EXPECT_EQ(server.requests().size(), 1u)
      << "no request reaches a server the client does not trust";
}

}  // namespace
