/*
 * Checks sends that are driven by the GLib main loop and answered through a callback. The fixture
 * makes the test's thread the owner of the default main context, queues the requests and then
 * turns the loop itself until each callback has filled its slot. The blocking send serves as the
 * measure for answers and failures. Further tests cover many exchanges at once, time-outs, and a
 * client destroyed while an exchange is still open.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "net/http_client.hpp"

namespace {

using namespace std::chrono_literals;
using brindle::HttpClient;
using brindle::HttpRequest;
using brindle::HttpResult;
using brindle::fakes::FakeHttpServer;
using brindle::fakes::FakeResponse;
using brindle::fakes::RecordedRequest;

// The default of 30 s leaves ordinary tests clear of the time-out; the test about time-outs passes
// 300 ms instead.
std::shared_ptr<HttpClient> client(std::chrono::milliseconds timeout = 30s) {
  return HttpClient::build({.user_agent = "BrindleDesktop/0.4.1", .timeout = timeout});
}

// This thread runs the main loop for the test, as the GTK thread does for the application.
class MainLoopSend : public testing::Test {
 protected:
  // Only the thread that owns a context may run it, and acquiring fails if another thread already
  // does, so the test stops here rather than wait for callbacks that cannot come.
  void SetUp() override { ASSERT_TRUE(g_main_context_acquire(g_main_context_default())); }
  void TearDown() override { g_main_context_release(g_main_context_default()); }

  // The results of `requests`, all sent before the loop runs, in their order.
  std::vector<HttpResult> send_together(const HttpClient& http, std::vector<HttpRequest> requests) {
    // Sized before the first send, because the callbacks hold a reference to the vector and write
    // by index; an empty slot means not yet answered.
    std::vector<std::optional<HttpResult>> results(requests.size());
    for (std::size_t at = 0; at < requests.size(); ++at) {
      http.send_on_main_loop(std::move(requests[at]), [&results, at](HttpResult result) {
        // A second callback for the same request would find its slot already filled.
        EXPECT_FALSE(results[at]) << "answered twice";
        results[at] = std::move(result);
      });
    }
    // TRUE lets each turn sleep until a source is ready, so waiting does not spin. The callbacks
    // refer to the local results, so leaving before all of them have run would leave those
    // references dangling.
    while (!std::ranges::all_of(results, [](const auto& result) { return result.has_value(); }))
      g_main_context_iteration(nullptr, TRUE);
    std::vector<HttpResult> ended;
    // Slots follow the order of the requests, whichever exchange ended first.
    for (auto& result : results) ended.push_back(*std::move(result));
    return ended;
  }
  HttpResult send(const HttpClient& http, HttpRequest request) {
    return std::move(send_together(http, {std::move(request)}).front());
  }
};

// The same answer function serves the blocking send and the one on the loop, so it must depend on
// the request alone; a function that counted its calls would give the two different answers.
struct SameCase {
  const char* name;
  std::function<FakeResponse(const RecordedRequest&)> answer;
  HttpRequest request;  // its url a path of the server
  bool same_message = true;
};

// Both ways share every option and every step between hops, so each answer and each failure
// comes out as the blocking send gives it.
TEST_F(MainLoopSend, EachAnswerAndFailureIsTheBlockingSendsOwn) {
  // Declared ahead of the servers made in the loop below, whose answers refer to it by reference.
  FakeHttpServer other([](const RecordedRequest&) { return FakeResponse::json(200, "\"other\""); });
  const SameCase cases[] = {
      {"an answer with its headers",
       [](const RecordedRequest& request) {
         return FakeResponse{.status = 201,
                             .headers = {{"Content-Type", "application/json"}, {"X-Seen", "1"}},
                             .body = request.method + " " + request.target + " " + request.body};
       },
       {.method = "PATCH",
        .url = "/api/tickets/7/?a=1",
        .headers = {{"Accept", "application/json"}},
        .body = R"({"title":"x"})"}},
      {"ten redirects",
       [](const RecordedRequest& request) {
         // The number in the path is the count of redirects left: /10 leads to /9 and so on down
         // to /0, which answers.
         int hop = std::stoi(request.target.substr(1));
         if (hop == 0) return FakeResponse::json(200, R"("arrived")");
         return FakeResponse{.status = 302,
                             .headers = {{"Location", "/" + std::to_string(hop - 1)}}};
       },
       {.url = "/10"}},
      {"eleven redirects",
       [](const RecordedRequest& request) {
         // There is no end at 0 here, so the chain stops only when the client gives up.
         int hop = std::stoi(request.target.substr(1));
         return FakeResponse{.status = 302,
                             .headers = {{"Location", "/" + std::to_string(hop - 1)}}};
       },
       {.url = "/11"}},
      {"a POST moved by a 303",
       [](const RecordedRequest& request) {
         if (request.target == "/moved")
           return FakeResponse{.status = 303, .headers = {{"Location", "/landed"}}};
         return FakeResponse::json(200, "\"" + request.method + request.body + "\"");
       },
       {.method = "POST", .url = "/moved", .body = "{}"}},
      {"a redirect to another host, not followed for a request kept on its host",
       [&](const RecordedRequest&) {
         return FakeResponse{.status = 302, .headers = {{"Location", other.url("/x")}}};
       },
       {.url = "/", .stay_on_host = true}},
      {"a redirect to another scheme is refused",
       [](const RecordedRequest&) {
         return FakeResponse{.status = 302, .headers = {{"Location", "ftp://127.0.0.1/"}}};
       },
       {.url = "/"}},
      {"the connection dropped within the body",
       [](const RecordedRequest&) {
         // The server promises 100 bytes and breaks off after 10, so the failure comes after the
         // status line.
         return FakeResponse{.status = 200, .body = std::string(100, 'x'), .cut_body_at = 10};
       },
       {.url = "/cut"}},
      {"the connection dropped before any answer",
       [](const RecordedRequest&) { return FakeResponse{.drop_connection = true}; },
       {.url = "/dropped"}},
      {"a header that cannot be sent",
       [](const RecordedRequest&) { return FakeResponse{}; },
       {.url = "/", .headers = {{"Authorization", "Bearer a\r\nX-Injected: 1"}}}},
  };
  for (const auto& c : cases) {
    // A new server for each case, so its record holds just the requests of the two sends.
    FakeHttpServer server(c.answer);
    HttpRequest request = c.request;
    request.url = server.url(request.url);
    auto http = client();
    auto blocking = http->send(request);
    auto on_loop = send(*http, request);
    ASSERT_EQ(on_loop.has_value(), blocking.has_value()) << c.name;
    if (blocking) {
      EXPECT_EQ(on_loop->status, blocking->status) << c.name;
      EXPECT_EQ(on_loop->headers, blocking->headers) << c.name;
      EXPECT_EQ(on_loop->body, blocking->body) << c.name;
    } else {
      EXPECT_EQ(on_loop.error().kind, blocking.error().kind) << c.name;
      EXPECT_EQ(on_loop.error().status, blocking.error().status) << c.name;
      EXPECT_EQ(on_loop.error().message, blocking.error().message) << c.name;
    }
    auto seen = server.requests();
    // The blocking send ran first, so its requests are the first half and the loop's the second.
    // With ten redirects each half has 11 requests, and index 3 is compared with index 14, both
    // for /7. A header that cannot be sent leaves the record empty, which is even too.
    ASSERT_EQ(seen.size() % 2, 0u) << c.name;
    for (std::size_t at = 0; at < seen.size() / 2; ++at) {
      EXPECT_EQ(seen[at].target, seen[at + seen.size() / 2].target) << c.name;
      EXPECT_EQ(seen[at].body, seen[at + seen.size() / 2].body) << c.name;
      EXPECT_EQ(seen[at].headers, seen[at + seen.size() / 2].headers) << c.name;
    }
  }
}

TEST_F(MainLoopSend, ManyExchangesInFlightAtOnceEachEndWithTheirOwnAnswer) {
  // The answer repeats the path, so a result handed to the wrong callback shows in its body.
  FakeHttpServer server([](const RecordedRequest& request) {
    return FakeResponse::json(200, "\"" + request.target + "\"");
  });
  constexpr int kCalls = 40;
  std::vector<HttpRequest> requests;
  for (int at = 0; at < kCalls; ++at)
    requests.push_back({.url = server.url("/ticket/" + std::to_string(at))});
  auto http = client();
  auto results = send_together(*http, requests);
  for (int at = 0; at < kCalls; ++at) {
    ASSERT_TRUE(results[at]) << results[at].error().message;
    EXPECT_EQ(results[at]->body, "\"/ticket/" + std::to_string(at) + "\"");
  }
  EXPECT_EQ(server.requests().size(), std::size_t{kCalls});
  // And the next ones go out on connections the first ones opened.
  auto again = send_together(*http, {{.url = server.url("/again")}});
  ASSERT_TRUE(again.front());
  // Forty exchanges open at most 40 connections, so a number above 40 would mean that this request
  // opened a new one.
  EXPECT_LE(server.requests().back().connection, kCalls);
}

TEST_F(MainLoopSend, AnAnswerLaterThanTheTimeOutFailsWithTheStatusSeenSoFar) {
  // Far longer than any late time-out: the server lets go when it stops.
  FakeHttpServer server([](const RecordedRequest& request) {
    if (request.path() == "/mute") return FakeResponse{.delay = 1min};
    // The status line and 4 of the 100 bytes arrive before the stall, so this time-out has a
    // status to report, while the one for /mute has none and reports 0.
    return FakeResponse{
        .status = 503, .body = std::string(100, 'x'), .cut_body_at = 4, .stall = 1min};
  });
  auto http = client(300ms);
  auto results =
      send_together(*http, {{.url = server.url("/mute")}, {.url = server.url("/stall")}});
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, brindle::HttpFailure::timeout);
  }
  EXPECT_EQ(results[0].error().status, 0);
  EXPECT_EQ(results[1].error().status, 503);
}

TEST_F(MainLoopSend, AnExchangeStillInFlightWhenTheClientGoesIsDroppedUnanswered) {
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{.delay = 1min}; });
  bool answered = false;
  {
    auto http = client();
    // The client may only go once the server has the request, or nothing would be in flight. The
    // loop is turned without blocking because the condition watched is the server's record, which
    // need not wake this context.
    http->send_on_main_loop({.url = server.url("/held")}, [&](HttpResult) { answered = true; });
    while (server.requests().empty()) g_main_context_iteration(nullptr, FALSE);
  }
  // Runs whatever is still ready after the client is gone, so a late callback would show; it ends
  // at the first turn that dispatches nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(answered);
}

}  // namespace
