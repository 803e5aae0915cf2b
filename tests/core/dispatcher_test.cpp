/*
 * Drives commands from their name and JSON arguments to their answer. The table of commands is
 * checked first, then calls through a complete application in a temporary folder, and last a
 * dispatcher built by hand without application state. Failures come back as values that hold the
 * exact text the page receives, so the expected messages are written out in full.
 */
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/commands.hpp"
#include "core/temp_folder_fixture.hpp"
#include "fakes/app_harness.hpp"

namespace {

using brindle::Answer;
using brindle::json;

TEST(CommandTable, HoldsEachOfTheFortySixCommandsOnce) {
  std::set<std::string_view> names;
  std::set<std::string_view> inline_names;
  const brindle::CommandRegistry commands = brindle::application_commands();
  for (const auto& entry : commands.entries()) {
    // insert reports false for a name already in the set, so a duplicate is named here and does
    // not just make the count below wrong.
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    if (std::holds_alternative<brindle::InlineBody>(entry.body)) inline_names.insert(entry.name);
  }
  EXPECT_EQ(names.size(), 47u);
  // The whole set is compared, so moving a command between an inline body and another kind fails
  // here in either direction.
  EXPECT_EQ(inline_names,
            (std::set<std::string_view>{"settings_get", "settings_set", "codebase_choose",
                                        "orgs_list", "org_forget", "auth_status", "auth_sign_out",
                                        "open_link", "tkh_status", "desk_status",
                                        "desk_set_folders", "work_list", "work_save", "work_remove",
                                        "work_turns_sent", "finish_runs_get", "finish_runs_set"}));
}

// Gives each test an application of its own, with its data in the test's temporary folder. The
// override replaces the base's SetUp, so it has to call it itself.
class Dispatch : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    app = std::make_unique<brindle::fakes::AppHarness>(dir / "data");
  }
  std::unique_ptr<brindle::fakes::AppHarness> app;
};

TEST_F(Dispatch, NamesMatchExactly) {
  for (const char* name : {"Settings_get", "settings_get ", " settings_get", "settings", ""}) {
    EXPECT_EQ(app->call(name),
              std::unexpected(Answer(std::string("Command ") + name + " not found")))
        << name;
  }
  // Shows that the refusals above come from the spelling, since the exact name is answered.
  EXPECT_TRUE(app->call("settings_get"));
}

TEST_F(Dispatch, ATaskAnswersWhileEveryBlockingThreadWaitsOnASlowService) {
  // As when every exchange waits on a service that does not answer.
  std::promise<void> release;
  // Shared, because each blocked task waits on its own copy of the same signal.
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 2; ++i)
    brindle::asio::post(app->runtime.blocking_pool(), [released] { released.wait(); });
  // The call goes on a second thread so that this one can stop waiting after 10 seconds. Its own
  // timeout is 100 ms, and any answer counts, an error as well: the test asks only whether one
  // arrives.
  auto answer = std::async(std::launch::async, [&] {
    return app->call("tkh_request", {{"method", "agent.list"}, {"timeoutMs", 100}});
  });
  bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The outcome is noted before this and checked after it. The blocked threads have to be let go
  // in either case, or a failing test would hang instead of reporting.
  release.set_value();
  EXPECT_TRUE(answered);
}

TEST_F(Dispatch, ArgumentErrorsNameTheArgumentTheCommandAndTheReason) {
  struct Case {
    const char* command;
    json args;
    const char* message;
  };
  // The reason tells apart a wrong type, a right type with a value out of range, and a missing
  // key: "7" is a string, -1 an integer that u64 cannot hold, and 3.5 a floating point number.
  // Null is reported as a wrong type and not as a missing key.
  const Case cases[] = {
      {"codebase_choose", json{{"project", "7"}, {"path", "/"}},
       "invalid args `project` for command `codebase_choose`: invalid type: string \"7\", expected "
       "u64"},
      {"codebase_choose", json{{"project", -1}, {"path", "/"}},
       "invalid args `project` for command `codebase_choose`: invalid value: integer `-1`, "
       "expected u64"},
      {"codebase_choose", json{{"project", 3.5}, {"path", "/"}},
       "invalid args `project` for command `codebase_choose`: invalid type: floating point `3.5`, "
       "expected u64"},
      {"codebase_choose", json{{"path", "/"}},
       "invalid args `project` for command `codebase_choose`: command codebase_choose missing "
       "required key project"},
      // The first argument that fails ends the call.
      {"codebase_choose", json{{"project", "x"}},
       "invalid args `project` for command `codebase_choose`: invalid type: string \"x\", expected "
       "u64"},
      {"open_link", json{{"url", 5}},
       "invalid args `url` for command `open_link`: invalid type: integer `5`, expected a string"},
      {"open_link", json{{"url", nullptr}},
       "invalid args `url` for command `open_link`: invalid type: null, expected a string"},
      {"settings_set", json::object(),
       "invalid args `settings` for command `settings_set`: command settings_set missing required "
       "key settings"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app->call(c.command, c.args), std::unexpected(Answer(c.message)))
        << c.command << " " << c.args;
  }
}

TEST(DispatchWithoutState, BodiesThatNeedStateFailUntilItIsManaged) {
  brindle::Runtime runtime(1, 1);
  brindle::fakes::RecordingSink events;
  // The null pointer stands where the application state would be, so the command is found but its
  // body has no state to work on.
  brindle::Dispatcher dispatcher({runtime, events, nullptr}, brindle::application_commands());
  std::promise<brindle::CommandResult> answer;
  dispatcher.dispatch(
      {"settings_get", json::object(), [&](brindle::CommandResult r) { answer.set_value(r); }});
  // The answer arrives through a callback, so the promise lets the test wait for it on whichever
  // thread it is given.
  EXPECT_EQ(answer.get_future().get(),
            std::unexpected(Answer(
                "state not managed for field `state` on command `settings_get`. You must call "
                "`.manage()` before using this command")));
}

TEST(DispatchWithoutState, TaskCommandsAnswerFromTheRuntime) {
  brindle::Runtime runtime(1, 1);
  brindle::fakes::RecordingSink events;
  brindle::Dispatcher dispatcher({runtime, events, nullptr}, brindle::application_commands());
  // Records the thread that ran the callback. It must differ from the caller's, which shows that
  // the command was handed to the runtime and not run inside dispatch.
  std::promise<std::thread::id> answered_on;
  dispatcher.dispatch({"idle_status", json::object(), [&](brindle::CommandResult) {
                         answered_on.set_value(std::this_thread::get_id());
                       }});
  EXPECT_NE(answered_on.get_future().get(), std::this_thread::get_id());
}

}  // namespace
