#pragma once
// The work sessions against the fake backlog on 127.0.0.1: a work state on a clock the test sets,
// the personal key the fake knows, and the test endpoints that make the fake fail.

#include <atomic>
#include <memory>

#include "auth/tokens.hpp"
#include "fakes/fake_backlog.hpp"
#include "fakes/service_fixture.hpp"
#include "work/outbox.hpp"

namespace brindle::fakes {

class WorkTest : public ServiceTest {
 protected:
  static constexpr std::uint64_t kStartMs = 1'700'000'000'000;

  void SetUp() override {
    ServiceTest::SetUp();
    serve_fake_backlog(server);
    store(KeyCredential{std::string(kFakePersonalKey)});
  }

  // A work state of the sessions, with work.json in the test's folder.
  void start(Sessions sessions, WorkState::SyncFile sync = sync_file) {
    work = std::make_unique<WorkState>(
        runtime.executor(), dir / "work.json", LoadedWork{std::move(sessions)},
        [this] { return clock_ms.load(); }, std::move(sync));
  }
  static Session session(std::uint64_t task_id, std::string conversation = "conv-1") {
    Session made;
    made.task_id = task_id;
    made.conversation = std::move(conversation);
    return made;
  }

  ApiAccess api() { return {*outbox_http, runtime.blocking_pool(), tokens}; }
  // Queues the write, then flushes as work_queue does in the background.
  std::expected<FlushCounts, std::string> queue(std::uint64_t task_id, const json& request) {
    auto read = write_request_from_json(request);
    if (!read) return std::unexpected("unreadable request: " + read.error());
    if (auto queued = queue_write(*work, task_id, *std::move(read)); !queued)
      return std::unexpected(queued.error());
    return flush();
  }
  FlushCounts flush() {
    ApiAccess access = api();
    return run(flush_outbox(*work, access, settings));
  }
  Session stored(std::uint64_t task_id) {
    for (const auto& each : work->sessions()) {
      if (each.task_id == task_id) return each;
    }
    ADD_FAILURE() << "no session " << task_id;
    return {};
  }

  // Calls one of the fake's test endpoints.
  void tell_fake(const std::string& path, const json& body) {
    auto answer = http->send({.method = "POST", .url = server.url(path), .body = body.dump()});
    ASSERT_TRUE(answer && answer->status == 200) << path;
  }
  // What the fake took of the writes of work runs: [{method, path, body}].
  nlohmann::ordered_json taken() {
    auto answer = http->send({.url = server.url("/test/work")});
    return answer ? nlohmann::ordered_json::parse(answer->body) : nlohmann::ordered_json();
  }

  static json comment(std::uint64_t ticket, std::string text = "done") {
    return {{"method", "POST"},
            {"path", "/api/tasks/" + std::to_string(ticket) + "/comments/"},
            {"body", {{"body", text}}},
            {"label", "outcome comment"}};
  }
  static json work_record(std::uint64_t ticket, const std::string& conversation) {
    return {{"method", "POST"},
            {"path", "/api/tickets/" + std::to_string(ticket) + "/work/"},
            {"body", {{"conversation", conversation}, {"desk", "d"}, {"agent", "veldra"}}},
            {"label", "work record"},
            {"record", conversation}};
  }
  static json work_status(const std::string& conversation, const std::string& status) {
    return {{"method", "PATCH"},
            {"path", "/api/work/{session}/"},
            {"body", {{"status", status}}},
            {"label", "work status"},
            {"record", conversation}};
  }

  std::atomic<std::uint64_t> clock_ms = kStartMs;
  // What the outbox sends with; a test may give it a shorter time-out.
  std::shared_ptr<HttpClient> outbox_http = http;
  CredentialTokens tokens{access()};
  std::unique_ptr<WorkState> work;
};

}  // namespace brindle::fakes
