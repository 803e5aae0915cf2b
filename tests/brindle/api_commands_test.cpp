#include "brindle/api_commands.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <functional>
#include <future>

#include "core/unix_time.hpp"
#include "fakes/fake_backlog.hpp"
#include "fakes/service_fixture.hpp"
#include "fakes/token_endpoint.hpp"

namespace brindle {
namespace {

using fakes::FakeResponse;
using fakes::RecordedRequest;

Answer refused(const std::string& message) { return api_error_json(refused_error(message)); }

class ApiCommands : public fakes::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    store(KeyCredential{"vrel_0123456789abcdef"});
  }

  // The dashboard answers the identity endpoint's current access token only, and 401 otherwise.
  void serve_dashboard_to(const fakes::FakeTokenEndpoint& identity) {
    server.route("GET", "/app/api/dashboard/", [&identity](const RecordedRequest& request) {
      bool current = request.header("Authorization") == "Bearer " + identity.access_token();
      return current ? FakeResponse::json(200, R"({"open":3})") : FakeResponse::json(401, "{}");
    });
  }

  auto read_dashboard() { return call("api_get", {{"path", "/api/dashboard/"}}); }

  // The same read made the blocking way: from a thread that does not run the main loop, which
  // this one holds meanwhile.
  fakes::PageResult read_dashboard_the_blocking_way() {
    GMainContext* main_loop = g_main_context_default();
    EXPECT_TRUE(g_main_context_acquire(main_loop));
    auto answer = std::async(std::launch::async, [this] { return read_dashboard(); }).get();
    g_main_context_release(main_loop);
    return answer;
  }
};

// The page's text of `size` bytes or more, `tail` at its end.
std::string large_answer(std::size_t size, const std::string& tail) {
  return R"({"pad":")" + std::string(size, 'x') + "\"," + tail + "}";
}

// A read whose sign-in is at hand is sent and answered on the main loop, its check made there
// or, for a large answer, on the blocking pool; the page gets what the blocking way gives.
TEST_F(ApiCommands, AReadOnTheMainLoopRepliesAsTheBlockingWayDoes) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const struct {
    const char* name;
    FakeResponse answer;
  } cases[] = {
      {"a small answer", FakeResponse::json(200, R"({"open":3,"labels":["a","b"]})")},
      {"a text to mend", FakeResponse::json(200, "\xEF\xBB\xBF[\"a\xff\"]")},
      {"a large answer", FakeResponse::json(200, large_answer(400'000, R"("open":3)"))},
      {"a large answer with a key twice",
       FakeResponse::json(200, large_answer(400'000, R"("open":3,"open":4)"))},
      {"a large answer nested too deep",
       FakeResponse::json(200, large_answer(400'000, R"("deep":)" + deep))},
      {"a large answer that is not UTF-8",
       FakeResponse::json(200, large_answer(400'000, "\"bad\":\"\xC0\xAF\""))},
      {"a web page", FakeResponse::html(200, "<!doctype html><p>app</p>")},
      {"a 404", FakeResponse::json(404, R"({"detail":"Not found."})")},
      {"a 401 to a personal key", FakeResponse::json(401, R"({"detail":"Invalid token."})")},
      {"a large 500", {.status = 500, .body = std::string(300'000, 'e')}},
      {"the connection dropped within the body",
       {.status = 200,
        .headers = {{"Content-Type", "application/json"}},
        .body = R"({"a":1})",
        .cut_body_at = 3}},
      {"the connection dropped before any answer", {.drop_connection = true}},
  };
  server.set_handler([](const RecordedRequest&) { return FakeResponse::json(200, "{}"); });
  ASSERT_TRUE(read_dashboard());  // reads the sign-in, which is at hand from then on
  for (const auto& c : cases) {
    server.set_handler([&](const RecordedRequest&) { return c.answer; });
    EXPECT_EQ(read_dashboard(), read_dashboard_the_blocking_way()) << c.name;
  }
}

TEST_F(ApiCommands, AReadWithItsSignInAtHandIsAnsweredWhileEveryBlockingThreadWaits) {
  server.route("GET", "/app/api/dashboard/",
               [](const RecordedRequest&) { return FakeResponse::json(200, R"({"open":3})"); });
  ASSERT_TRUE(read_dashboard());  // reads the sign-in, which is at hand from then on
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (unsigned i = 0; i < 2; ++i)
    asio::post(app->runtime.blocking_pool(), [released] { released.wait(); });
  auto answer = std::async(std::launch::async, [this] { return read_dashboard(); });
  bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(answered);
  EXPECT_EQ(answer.get(), Answer::parse(R"({"open":3})"));
}

TEST_F(ApiCommands, ManyReadsInFlightAtOnceEachGetTheirOwnAnswer) {
  server.set_handler([](const RecordedRequest& request) {
    return FakeResponse::json(200, json{{"path", request.path()}}.dump());
  });
  ASSERT_TRUE(read_dashboard());
  constexpr int kReads = 30;
  std::vector<fakes::PageCall> reads;
  for (int id = 1; id <= kReads; ++id)
    reads.push_back({"api_get", {{"path", "/api/tickets/" + std::to_string(id) + "/"}}});
  auto replies = app->replies(reads);
  for (int id = 1; id <= kReads; ++id) {
    EXPECT_EQ(fakes::as_the_page_reads_it(std::move(replies[id - 1])),
              Answer({{"path", "/app/api/tickets/" + std::to_string(id) + "/"}}));
  }
  EXPECT_EQ(server.requests().size(), kReads + 1u);
}

// A 401 to the sign-in at hand renews it off the main loop and sends the read once more.
TEST_F(ApiCommands, AReadRefusedOnTheMainLoopIsRenewedAndSentOnceMore) {
  fakes::FakeTokenEndpoint identity("refresh-0");
  server.route("POST", "/oauth/token/", identity.handler());
  std::atomic<bool> rotated = false;
  server.route("GET", "/app/api/dashboard/", [&](const RecordedRequest& request) {
    std::string current = rotated ? identity.access_token() : "access-0";
    bool accepted = request.header("Authorization") == "Bearer " + current;
    return accepted ? FakeResponse::json(200, R"({"open":3})") : FakeResponse::json(401, "{}");
  });
  store(QuibbCredential{"access-0", "refresh-0", unix_now() + 3600});
  ASSERT_EQ(read_dashboard(), Answer::parse(R"({"open":3})"));  // the sign-in is at hand now

  rotated = true;
  EXPECT_EQ(read_dashboard(), Answer::parse(R"({"open":3})"));
  EXPECT_EQ(identity.grants(), 1);
  auto seen = server.requests_to("/app/api/dashboard/");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer access-0");
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer access-1");
}

TEST_F(ApiCommands, MalformedArgumentsAreTheShellsPlainTexts) {
  struct {
    const char* command;
    json args;
    const char* message;
  } cases[] = {
      {"api_get", json::object(),
       "invalid args `path` for command `api_get`: command api_get missing required key path"},
      {"api_get",
       {{"path", 7}},
       "invalid args `path` for command `api_get`: invalid type: integer `7`, expected a string"},
      {"api_get",
       {{"path", "/api/tickets/"}, {"query", "q=a"}},
       "invalid args `query` for command `api_get`: invalid type: string \"q=a\", expected a "
       "sequence"},
      {"api_get",
       {{"path", "/api/tickets/"}, {"query", json::parse(R"([["q"]])")}},
       "invalid args `query` for command `api_get`: invalid length 1, expected a tuple of size 2"},
      {"api_get",
       {{"path", "/api/tickets/"}, {"query", json::parse(R"([["q","a","b"]])")}},
       "invalid args `query` for command `api_get`: invalid length 3, expected fewer elements in "
       "array"},
      {"api_get",
       {{"path", "/api/tickets/"}, {"query", json::parse(R"([["page",2]])")}},
       "invalid args `query` for command `api_get`: invalid type: integer `2`, expected a string"},
      {"api_write",
       {{"method", "FETCH"}, {"path", "/api/labels/"}, {"body", json::object()}},
       "invalid args `method` for command `api_write`: unknown variant `FETCH`, expected one of "
       "`GET`, `POST`, "
       "`PATCH`, `PUT`, `DELETE`"},
      {"api_write",
       {{"method", "post"}, {"path", "/api/labels/"}, {"body", json::object()}},
       "invalid args `method` for command `api_write`: unknown variant `post`, expected one of "
       "`GET`, `POST`, "
       "`PATCH`, `PUT`, `DELETE`"},
      {"api_write",
       {{"method", "POST"}, {"path", "/api/labels/"}},
       "invalid args `body` for command `api_write`: command api_write missing required key body"},
      {"api_delete", json::object(),
       "invalid args `path` for command `api_delete`: command api_delete missing required key "
       "path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), std::unexpected(Answer(c.message)))
        << c.command << " " << c.args;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiCommands, WritesAreOnlyPostPatchAndPut) {
  for (const char* method : {"GET", "DELETE"}) {
    EXPECT_EQ(
        call("api_write", {{"method", method}, {"path", "/api/labels/"}, {"body", json::object()}}),
        std::unexpected(refused("use api_get to read and api_delete to unlink")))
        << method;
  }
  EXPECT_EQ(
      call("api_write", {{"method", "PATCH"}, {"path", "/api/dashboard/"}, {"body", {{"x", 1}}}}),
      std::unexpected(refused("this app does not make the call PATCH /api/dashboard/")));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiCommands, AWriteSendsItsMethodPathAndBody) {
  server.route("POST", "/app/api/labels/", [](const RecordedRequest&) {
    return FakeResponse::json(201, R"({"id":4,"name":"bug"})");
  });
  auto answer = call("api_write",
                     {{"method", "POST"}, {"path", "/api/labels/"}, {"body", {{"name", "bug"}}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"id":4,"name":"bug"})");
  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/app/api/labels/");
  EXPECT_EQ(sent.body, R"({"name":"bug"})");
}

TEST_F(ApiCommands, AReadSendsItsQueryPairsInOrderOrNone) {
  server.route("GET", "/app/api/tickets/",
               [](const RecordedRequest&) { return FakeResponse::json(200, "[]"); });
  EXPECT_EQ(call("api_get", {{"path", "/api/tickets/"}}), Answer::array());
  EXPECT_EQ(call("api_get", {{"path", "/api/tickets/"}, {"query", nullptr}}), Answer::array());
  EXPECT_EQ(call("api_get", {{"path", "/api/tickets/"},
                             {"query", json::parse(R"([["q","a b"],["page","2"]])")}}),
            Answer::array());
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/app/api/tickets/");
  EXPECT_EQ(sent[1].target, "/app/api/tickets/");
  EXPECT_EQ(sent[2].target, "/app/api/tickets/?q=a+b&page=2");
}

TEST_F(ApiCommands, AQueryNameThatIsNotAllowedIsRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(call("api_get", {{"path", "/api/tickets/"},
                             {"query", json::parse(R"([["page","1"],["secret","x"]])")}}),
            std::unexpected(refused("this app does not send the query parameter secret")));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiCommands, ADeleteAnsweredWithNoContentRepliesNull) {
  server.route("DELETE", "/app/api/saved-boards/3/",
               [](const RecordedRequest&) { return FakeResponse{.status = 204}; });
  EXPECT_EQ(call("api_delete", {{"path", "/api/saved-boards/3/"}}), Answer(nullptr));
  EXPECT_EQ(server.requests().at(0).method, "DELETE");
}

TEST_F(ApiCommands, AServiceFailureRejectsWithTheApiErrorObject) {
  server.route("GET", "/app/api/dashboard/", [](const RecordedRequest&) {
    return FakeResponse::json(403, R"({"detail":"Managers only."})");
  });
  auto answer = read_dashboard();
  ASSERT_FALSE(answer);
  EXPECT_EQ(
      answer.error().dump(),
      R"x({"detail":{"detail":"Managers only."},"kind":"http","message":"Brindlewick said 403 Forbidden (this )x"
      R"x(sign-in may not do that)","status":403})x");
}

// The page receives the service's own text, not a value read and written out again; only what
// the page could not read is mended.
TEST_F(ApiCommands, AReadHandsTheAnswersTextOnAsItCame) {
  struct {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"spacing, escapes and numbers", "{ \"z\": 1e2,\n \"a\": [\"\\u00e9\", -0.0] } ",
       "{ \"z\": 1e2,\n \"a\": [\"\\u00e9\", -0.0] } "},
      {"a byte-order mark", "\xEF\xBB\xBF[1]", "[1]"},
      {"bytes that are not UTF-8", "[\"a\xff\"]", "[\"a\uFFFD\"]"},
      {"white space only", " \n", "null"},
  };
  for (const auto& c : cases) {
    server.route("GET", "/app/api/dashboard/",
                 [&](const RecordedRequest&) { return FakeResponse::json(200, c.body); });
    auto reply = app->reply("api_get", {{"path", "/api/dashboard/"}});
    ASSERT_TRUE(reply) << c.name;
    const auto* text = std::get_if<JsonText>(&*reply);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(text->text(), c.text) << c.name;
  }
}

// The service may have acted on a write whose connection died before the answer: each way a
// write leaves sends it once, and the caller hears that no answer came.
TEST_F(ApiCommands, AWriteWhoseConnectionDiesUnansweredIsSentOnce) {
  server.set_handler([](const RecordedRequest& request) {
    return request.method == "GET" ? FakeResponse::json(200, "{}")
                                   : FakeResponse{.drop_connection = true};
  });
  const std::pair<const char*, json> writes[] = {
      {"api_write", {{"method", "POST"}, {"path", "/api/labels/"}, {"body", {{"name", "bug"}}}}},
      {"deploy_post", {{"path", "/deploy/api/jobs/web/builds/"}, {"body", {{"ticket", "ABC-12"}}}}},
      {"git_post",
       {{"path", "/git/api/repos/acme/web/branches"},
        {"body", {{"name", "fix"}, {"from", "main"}}}}},
      {"ai_start", {{"body", {{"kind", "groom"}, {"target_ids", {3}}}}}},
  };
  const Answer unanswered = api_error_json(
      {ApiErrorKind::Network, 0, "Brindlewick is unreachable: Empty reply from server"});
  for (const auto& [command, args] : writes) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(read_dashboard());  // leaves a connection to reuse
    auto before = server.requests().size();
    EXPECT_EQ(call(command, args), std::unexpected(unanswered));
    EXPECT_EQ(server.requests().size(), before + 1);
  }
}

TEST_F(ApiCommands, TwoReadsThatFindTheSignInDueRenewItOnceAndKeepTheRotatedRefreshToken) {
  fakes::FakeTokenEndpoint identity("refresh-0");
  identity.delay = std::chrono::milliseconds(200);
  server.route("POST", "/oauth/token/", identity.handler());
  serve_dashboard_to(identity);
  store(QuibbCredential{"access-0", "refresh-0", unix_now() + 30});

  auto read = [this] { return read_dashboard(); };
  auto first = std::async(std::launch::async, read);
  auto second = std::async(std::launch::async, read);
  EXPECT_EQ(first.get(), Answer::parse(R"({"open":3})"));
  EXPECT_EQ(second.get(), Answer::parse(R"({"open":3})"));

  EXPECT_EQ(identity.grants(), 1);
  auto kept = stored();
  ASSERT_TRUE(kept && std::holds_alternative<QuibbCredential>(*kept));
  EXPECT_EQ(std::get<QuibbCredential>(*kept).refresh_token, "refresh-1");
}

// The sign-in is kept in memory between calls; whatever changes the file is seen by the next one.
TEST_F(ApiCommands, EachReadSendsTheSignInAsTheFileHoldsItNow) {
  const Answer not_signed_in =
      api_error_json({ApiErrorKind::Auth, 0, "not signed in", std::nullopt});
  struct {
    const char* name;
    std::function<void()> change;
    std::optional<std::string> sent;  // the next read's Authorization; none when it sends nothing
  } cases[] = {
      {"signed out", [this] { EXPECT_EQ(call("auth_sign_out"), Answer(nullptr)); }, std::nullopt},
      {"another key saved here", [this] { store(KeyCredential{"vrel_fedcba9876543210"}); },
       "Bearer vrel_fedcba9876543210"},
      {"another key saved by another run of the application",
       [this] {
         Vault other_vault(*app->secrets);
         CredentialCache other_cache;
         ASSERT_TRUE(save_credential({credentials().folder, other_vault, other_cache}, "acme",
                                     KeyCredential{"vrel_0000111122223333"}));
       },
       "Bearer vrel_0000111122223333"},
  };
  server.route("GET", "/app/api/dashboard/",
               [](const RecordedRequest&) { return FakeResponse::json(200, R"({"open":3})"); });
  for (const auto& c : cases) {
    store(KeyCredential{"vrel_0123456789abcdef"});
    ASSERT_EQ(read_dashboard(), Answer::parse(R"({"open":3})")) << c.name;
    ASSERT_EQ(server.requests().back().header("Authorization"), "Bearer vrel_0123456789abcdef");
    std::size_t before = server.requests().size();
    c.change();
    if (!c.sent) {
      EXPECT_EQ(read_dashboard(), std::unexpected(not_signed_in)) << c.name;
      EXPECT_EQ(server.requests().size(), before) << c.name;
      continue;
    }
    EXPECT_EQ(read_dashboard(), Answer::parse(R"({"open":3})")) << c.name;
    EXPECT_EQ(server.requests().back().header("Authorization"), *c.sent) << c.name;
  }
}

TEST_F(ApiCommands, ATokenOneReadRenewedIsTheOneTheNextReadSends) {
  fakes::FakeTokenEndpoint identity("refresh-0");
  server.route("POST", "/oauth/token/", identity.handler());
  serve_dashboard_to(identity);
  // Not due, but refused: the first read renews it and sends again.
  store(QuibbCredential{"access-0", "refresh-0", unix_now() + 3600});
  EXPECT_EQ(read_dashboard(), Answer::parse(R"({"open":3})"));
  EXPECT_EQ(identity.grants(), 1);

  EXPECT_EQ(read_dashboard(), Answer::parse(R"({"open":3})"));
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer access-1");
  EXPECT_EQ(identity.grants(), 1);
}

// The page's calls against the fake backlog, signed in with its key.
class PageCallsToTheFakeBacklog : public fakes::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fakes::serve_fake_backlog(server);
    store(KeyCredential{std::string(fakes::kFakePersonalKey)});
  }
  // The next request to `route` (a pattern of the fake) answers with a web page.
  void answer_with_a_web_page(const std::string& route) {
    json body = {{"route", route}, {"answer", "page"}, {"times", 1}};
    auto answer = state().http().send(
        {.method = "POST", .url = server.url("/test/fail-route"), .body = body.dump()});
    ASSERT_TRUE(answer && answer->status == 200);
  }
};

TEST_F(PageCallsToTheFakeBacklog, AWebPageIsAnUnreadableReplyWhileAMissingThingStays404) {
  const Answer web_page = api_error_json(
      {ApiErrorKind::Reply, 0, "unreadable reply from Brindlewick: it answered with a web page",
       std::nullopt});
  const Answer not_found = api_error_json(
      {ApiErrorKind::Http, 404, "Brindlewick said 404 Not Found", json{{"detail", "Not found."}}});
  struct {
    const char* command;
    const char* path;
    const char* web_page_route;  // nullptr: the fake answers as it would
    Answer expected;
  } cases[] = {
      {"api_get", "/api/changes/", "/api/changes/", web_page},
      {"api_get", "/api/tickets/3/", "/api/tickets/{id}/", web_page},
      {"api_get", "/api/saved-boards/1/tickets/", "/api/saved-boards/{id}/tickets/", web_page},
      {"ai_get", "/api/ai/jobs/1/", "/api/ai/jobs/{id}/", web_page},
      {"api_get", "/api/tickets/9999/", nullptr, not_found},
      {"api_get", "/api/saved-boards/9999/tickets/", nullptr, not_found},
      {"ai_get", "/api/ai/jobs/9999/", nullptr, not_found},
  };
  for (const auto& c : cases) {
    if (c.web_page_route) answer_with_a_web_page(c.web_page_route);
    auto answer = call(c.command, {{"path", c.path}});
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error().dump(), c.expected.dump()) << c.path;
  }
  EXPECT_TRUE(call("api_get", {{"path", "/api/tickets/3/"}})) << "the web page was answered once";
}

}  // namespace
}  // namespace brindle
