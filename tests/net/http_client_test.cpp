#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include "fakes/http_server.hpp"
#include "fakes/https_server.hpp"

namespace {

using namespace std::chrono_literals;
using brindle::fakes::FakeHttpServer;
using brindle::fakes::FakeHttpsServer;
using brindle::fakes::FakeResponse;
using brindle::fakes::RecordedRequest;

std::shared_ptr<brindle::HttpClient> client(std::chrono::milliseconds timeout = 30s) {
  return *brindle::HttpClient::build({.user_agent = "BrindleDesktop/0.4.1", .timeout = timeout});
}

TEST(HttpClient, SendsTheUserAgentAndTheRequestAsGiven) {
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse::json(201, R"({"id":7})"); });
  auto answer = client()->send({.method = "PATCH",
                                .url = server.url("/api/tickets/7/?a=1"),
                                .headers = {{"Accept", "application/json"}, {"X-Brindle-Org", "mxv"}},
                                .body = R"({"title":"x"})"});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, R"({"id":7})");
  EXPECT_EQ(answer->header("content-type"), "application/json");

  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "PATCH");
  EXPECT_EQ(seen.target, "/api/tickets/7/?a=1");
  EXPECT_EQ(seen.header("User-Agent"), "BrindleDesktop/0.4.1");
  EXPECT_EQ(seen.header("Accept"), "application/json");
  EXPECT_EQ(seen.header("X-Brindle-Org"), "mxv");
  EXPECT_EQ(seen.header("Accept-Encoding"), "") << "no compression is asked for";
  EXPECT_EQ(seen.body, R"({"title":"x"})");
}

TEST(HttpClient, AsksForAnythingWhenTheRequestSetsNoAccept) {
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{}; });
  ASSERT_TRUE(client()->send({.url = server.url("/")}));
  EXPECT_EQ(server.requests().at(0).header("Accept"), "*/*");
}

TEST(HttpClient, AnswersThatTakeLongerThanTheTimeOutFail) {
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{.delay = 1500ms}; });
  auto answer = client(300ms)->send({.url = server.url("/slow")});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, brindle::HttpFailure::timeout);
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  FakeHttpServer server([](const RecordedRequest& request) {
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
    return FakeResponse{.status = 302, .headers = {{"Location", "http://localhost:" + std::to_string(other.port()) + "/"}}};
  });
  ASSERT_TRUE(client()->send({.url = first.url("/"), .headers = {{"Authorization", "Bearer secret"}}}));
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), "");
}

TEST(HttpClient, UnreachableServerIsAConnectFailure) {
  unsigned short port;
  {
    FakeHttpServer gone([](const RecordedRequest&) { return FakeResponse{}; });
    port = gone.port();
  }
  auto answer = client()->send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, brindle::HttpFailure::connect);
}

TEST(HttpClient, ReusesTheConnectionForRequestsInARow) {
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{}; });
  auto http = client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(http->send({.url = server.url("/")}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) EXPECT_EQ(request.connection, 1);
}

TEST(HttpClient, ReachesATlsServerOnlyThroughTheRootItWasGiven) {
  FakeHttpsServer server([](const RecordedRequest&) { return FakeResponse::json(200, R"({"over":"tls"})"); });
  ASSERT_TRUE(server.url("/").starts_with("https://127.0.0.1:"));
  auto trusting = *brindle::HttpClient::build({.user_agent = "BrindleDesktop/0.4.1", .extra_root_pem = server.root_pem()});
  auto answer = trusting->send({.url = server.url("/status/")});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"over":"tls"})");

  FakeHttpsServer stranger;
  auto other_root = *brindle::HttpClient::build({.user_agent = "BrindleDesktop/0.4.1", .extra_root_pem = stranger.root_pem()});
  for (const auto& http : {client(), other_root}) {
    auto refused = http->send({.url = server.url("/status/")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, brindle::HttpFailure::other);
    EXPECT_NE(refused.error().message.find("certificate"), std::string::npos) << refused.error().message;
  }
  EXPECT_EQ(server.requests().size(), 1u) << "no request reaches a server the client does not trust";
}

}  // namespace
