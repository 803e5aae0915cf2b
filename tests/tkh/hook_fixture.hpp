#pragma once
// A bridge state of the test's own with short timings, the fake companion beside it, and the
// check that no secret of a fake ever reached an event, the status or an error.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/temp_folder_fixture.hpp"
#include "fakes/fake_companion.hpp"
#include "fakes/recording_sink.hpp"
#include "tkh/hook_connect.hpp"
#include "tkh/hook_state.hpp"

namespace brindle::testing {

using namespace std::chrono_literals;

// The welcome wait stays the real one: a loaded machine must not turn a prompt welcome into a
// consent wait. The consent tests set their own.
inline HookTimings short_timings() {
  return {.welcome_wait = 1200ms,
          .consent_wait = 2s,
          .busy_tries = 20,
          .busy_pause = 5ms,
          .not_found_retry = 20ms,
          .first_back_off = 20ms,
          .longest_back_off = 100ms};
}

class HookFixture : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    hook = make_state();
  }

  void TearDown() override {
    for (const auto& [name, payload] : sink.events()) expect_no_secret(payload.dump(), name);
    if (hook) expect_no_secret(hook_status_to_json(hook->snapshot()).dump(), "the status");
    for (const auto& message : error_messages) expect_no_secret(message, "an error");
    hook.reset();
    TempFolderTest::TearDown();
  }

  std::filesystem::path tkh_folder() const { return dir / "tkh"; }

  std::shared_ptr<HookState> make_state(HookTimings timings = short_timings()) {
    return std::make_shared<HookState>(runtime.executor(), tkh_folder() / "hook.json", std::nullopt,
                                       sink, timings);
  }

  std::unique_ptr<fakes::FakeCompanion> start_fake(fakes::FakeCompanionScript script = {}) {
    auto fake = std::make_unique<fakes::FakeCompanion>(tkh_folder(), std::move(script));
    secrets.push_back(fake->secret());
    return fake;
  }

  template <class T>
  T run(Task<T> task) {
    auto done = asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
    if (done.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not end";
      std::abort();
    }
    return done.get();
  }

  std::expected<void, HookError> connect() {
    auto connected = run(hook_connect(hook));
    if (!connected) error_messages.push_back(connected.error().message);
    return connected;
  }

  void expect_no_secret(const std::string& text, std::string_view where) const {
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << where;
  }

  // The status words of the tkh:status events so far.
  std::vector<std::string> statuses() const {
    std::vector<std::string> words;
    for (const auto& [name, payload] : sink.events()) {
      if (name == "tkh:status") words.push_back(payload["status"].get<std::string>());
    }
    return words;
  }

  std::vector<nlohmann::ordered_json> events_named(std::string_view wanted) const {
    std::vector<nlohmann::ordered_json> payloads;
    for (const auto& [name, payload] : sink.events()) {
      if (name == wanted) payloads.push_back(payload);
    }
    return payloads;
  }

  template <class Condition>
  static bool eventually(Condition holds, std::chrono::milliseconds within = 5s) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (!holds()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  fakes::RecordingSink sink;  // outlives the runtime's tasks
  Runtime runtime{2, 1};
  std::shared_ptr<HookState> hook;
  std::vector<std::string> secrets;
  std::vector<std::string> error_messages;  // of every failed connect
};

}  // namespace brindle::testing
