// Every reader of JSON from outside, each through the path the application reads it on: the
// service's answers against a fake service, the files through the setup hook.
#include <gtest/gtest.h>

#include <functional>

#include "core/nested_json.hpp"
#include "fakes/https_server.hpp"
#include "fakes/service_fixture.hpp"

namespace brindle {
namespace {

using fakes::FakeResponse;
using fakes::RecordedRequest;

// Members that make the text a record each reader takes.
constexpr std::string_view kMembers =
    R"("access_token":"t","org":"acme","subdomain":"acme","name":"Acme","status":"active","sessions":[{"id":1}])";
constexpr std::string_view kRead = "read";

// What the page would get: the reply written out as the bridge writes it, then its message.
std::string outcome(const fakes::PageResult& result) {
  // The reply is written out even when only kRead is returned, so an accepted value nested 128
  // deep must survive dump() as well as parsing.
  std::string written = result ? result->dump() : result.error().dump();
  if (result) return std::string(kRead);
  if (result.error().is_string()) return result.error().get<std::string>();
  // An error that is an object gives its "message", or its whole text when it has none.
  return result.error().value("message", written);
}

// Adds a second fake server, reached over HTTPS, that plays Quibb, and a way to start further
// applications on a prepared data folder.
class OutsideJson : public fakes::AppTest {
 protected:
  // The member quibb is built before this body runs, so its certificate can be read here, and
  // GoogleTest calls SetUp only after the constructor, so the root is in place by then.
  OutsideJson() { extra_root_pem = quibb.root_pem(); }

  void SetUp() override {
    AppTest::SetUp();
    change_settings([this](Settings& settings) {
      // The fake server's port is known only at run time, so the domain is put into the settings
      // for each test.
      settings.quibb_domain = "127.0.0.1:" + std::to_string(quibb.port());
    });
  }

  void answer(fakes::FakeHttpServer& on, const char* method, const std::string& path,
              FakeResponse response) {
    on.route(method, path, [response](const RecordedRequest&) { return response; });
  }
  std::string api_get() { return outcome(call("api_get", {{"path", "/api/dashboard/"}})); }

  // The application started anew on a data folder that holds `file` with `text`.
  fakes::AppHarness start_with(const char* file, const std::string& text) {
    // The counter gives each start its own folder, so a file written for one depth is not found by
    // the next.
    auto data = dir / ("data-" + std::to_string(++starts_));
    std::filesystem::create_directories(data);
    write_bytes(data / file, text);
    return fakes::AppHarness(data);
  }

  fakes::FakeHttpsServer quibb;
  int starts_ = 0;
};

// One row of the test: how to bring a text to a reader, and what comes back when it is refused.
// The function returns kRead when the reader took the text.
struct Reader {
  const char* name;
  std::function<std::string(const std::string& text)> read;
  std::string unreadable;  // what it gives for a text nested too deep
};

TEST_F(OutsideJson, EveryReaderTakes128LevelsAndNoMore) {
  const std::string unreadable_reply =
      "unreadable reply from Brindlewick: " + std::string(kTooDeep);
  const Reader readers[] = {
      {"backlog answer",
       [this](const std::string& text) {
         store(KeyCredential{"vrel_0123456789abcdef"});
         answer(server, "GET", "/app/api/dashboard/", FakeResponse::json(200, text));
         return api_get();
       },
       unreadable_reply},
      {"backlog error detail",
       [this](const std::string& text) {
         // A status of 500 makes the call fail whatever the body holds, so the sign that the body
         // was read is the "detail" member in the error.
         store(KeyCredential{"vrel_0123456789abcdef"});
         answer(server, "GET", "/app/api/dashboard/", FakeResponse::json(500, text));
         auto reply = call("api_get", {{"path", "/api/dashboard/"}});
         return std::string(!reply && reply.error().contains("detail") ? kRead : "no detail");
       },
       "no detail"},
      {"web-app answer",
       [this](const std::string& text) {
         store(KeyCredential{"vrel_0123456789abcdef"});
         answer(server, "GET", "/api/ai/usage/", FakeResponse::json(200, text));
         return outcome(call("ai_get", {{"path", "/api/ai/usage/"}}));
       },
       unreadable_reply},
      {"token answer",
       [this](const std::string& text) {
         // With this credential the app asks for a new token before it fetches the dashboard. The
         // dashboard's own answer is a plain {}, so a failure can only come from the token text.
         store(QuibbCredential{"old", "refresh", 0});
         answer(server, "POST", "/oauth/token/", FakeResponse::json(200, text));
         answer(server, "GET", "/app/api/dashboard/", FakeResponse::json(200, "{}"));
         return api_get();
       },
       "could not renew the Quibb sign-in (Quibb token response unreadable: " +
           std::string(kTooDeep) + "); try again in a moment"},
      {"tenant status",
       [this](const std::string& text) {
         // The text's "subdomain" is the same "acme" that the path and the command name.
         answer(quibb, "GET", "/api/v1/zell/tenants/acme/status/", FakeResponse::json(200, text));
         return outcome(call("org_choose", {{"org", "acme"}}));
       },
       "unreadable reply from Quibb: " + std::string(kTooDeep)},
      {"settings.json",
       [this](const std::string& text) {
         // A settings file that cannot be read does not stop the start: the application comes up
         // with defaults, whose organisation is not "acme".
         auto app = start_with("settings.json", text);
         return std::string(app.managed().state->settings_snapshot().org == "acme" ? kRead
                                                                                   : "defaults");
       },
       "defaults"},
      {"work.json",
       [this](const std::string& text) {
         // kMembers holds a single session, so a count of 1 shows that the file was taken.
         auto app = start_with("work.json", text);
         return std::string(app.managed().work->sessions().size() == 1 ? kRead : "no sessions");
       },
       "no sessions"},
  };
  for (const Reader& reader : readers) {
    // 128 and 129 are the two sides of the limit. The last depth is one where a parser that
    // recurses without a limit could run out of stack.
    for (int depth : {128, 129, 100'000}) {
      std::string expected = depth <= 128 ? std::string(kRead) : reader.unreadable;
      // The record's own braces count as a level: for 128, nested_record puts 127 arrays inside
      // one object.
      EXPECT_EQ(reader.read(nested_record(kMembers, depth)), expected)
          << reader.name << ", " << depth << " deep";
    }
  }
}

}  // namespace
}  // namespace brindle
