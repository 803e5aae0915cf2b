/*
 * Runs application commands in a test and waits for their answers. Starting the harness runs the
 * setup hook, keeps the states it returns and builds two dispatchers over the same managed states,
 * each with its own runtime. A call is dispatched with a callback that fulfils a promise, and the
 * calling thread turns the GLib main loop until the futures are ready. The result is then either
 * returned as it is or passed through the envelope text into a value or an error.
 */
#include "fakes/app_harness.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

#include "app/commands.hpp"
#include "core/reply_envelope.hpp"

namespace brindle::fakes {
namespace {

// A wait of zero seconds polls the future without blocking.
bool is_ready(const std::future<CommandResult>& answer) {
  return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// As the shell calls: each sent before any is answered, on the thread that runs the main loop,
// which runs until every answer is in, whenever this thread can hold the main context (no other
// thread holds it to wait for its own).
std::vector<CommandResult> calls_through(Dispatcher& dispatcher, std::vector<PageCall> calls) {
  // Sized once, because the callbacks keep pointers to the elements and growth would move them.
  std::vector<std::promise<CommandResult>> answers(calls.size());
  std::vector<std::future<CommandResult>> answered;
  for (auto& answer : answers) answered.push_back(answer.get_future());
  GMainContext* main_loop = g_main_context_default();
  const bool runs_main_loop = g_main_context_acquire(main_loop);
  for (std::size_t at = 0; at < calls.size(); ++at) {
    dispatcher.dispatch({std::move(calls[at].command), std::move(calls[at].args),
                         [answer = &answers[at], main_loop](CommandResult result) {
                           answer->set_value(std::move(result));
                           // The iteration below may be blocked waiting for an event, and a
                           // fulfilled promise is not one. The value is set first, so the loop
                           // finds the answer ready once it wakes.
                           g_main_context_wakeup(main_loop);
                         }});
  }
  if (runs_main_loop) {
    while (!std::ranges::all_of(answered, is_ready)) g_main_context_iteration(main_loop, TRUE);
    g_main_context_release(main_loop);
  }
  std::vector<CommandResult> results;
  // When this thread did not run the loop, get() is what blocks until the answer comes. Results
  // keep the order of the calls, whichever was answered first.
  for (auto& answer : answered) results.push_back(answer.get());
  return results;
}

CommandResult call_through(Dispatcher& dispatcher, const std::string& command, json args) {
  return std::move(calls_through(dispatcher, {{command, std::move(args)}}).front());
}

}  // namespace

PageResult as_the_page_reads_it(CommandResult result) {
  Answer envelope = Answer::parse(envelope_text(std::move(result)));
  // Tests for the key and not for its value, since a command may succeed with null.
  if (envelope.contains("ok")) return std::move(envelope["ok"]);
  return std::unexpected(std::move(envelope["err"]));
}

AppHarness::AppHarness(std::filesystem::path data_folder,
                       std::optional<std::string> extra_root_pem) {
  start(data_folder, secrets, std::move(extra_root_pem));
}

AppHarness::AppHarness(std::filesystem::path data_folder, std::shared_ptr<SecretStore> keyring) {
  start(data_folder, std::move(keyring), std::nullopt);
}

void AppHarness::start(const std::filesystem::path& data_folder,
                       std::shared_ptr<SecretStore> keyring,
                       std::optional<std::string> extra_root_pem) {
  auto states = setup_hook({data_folder, data_folder.parent_path() / "tkh", std::move(keyring),
                            runtime, events, std::move(extra_root_pem)});
  // A constructor has no result to return, so a failed setup ends the test with an exception.
  if (!states) throw std::runtime_error("setup failed: " + states.error());
  states_ = *std::move(states);
  // Must come before the dispatchers are made, as make_dispatcher hands managed_ to each of them.
  managed_ = managed_states(states_);
  dispatcher_ = make_dispatcher(runtime);
  aside_dispatcher_ = make_dispatcher(aside_);
}

std::unique_ptr<Dispatcher> AppHarness::make_dispatcher(Runtime& tasks) {
  // The opener reads open_failure on each call, so a test can change it between calls. A link that
  // fails to open is not recorded. It captures this, so the harness must stay in place while its
  // dispatchers live.
  LinkOpener opener = [this](const std::string& url) -> std::expected<void, std::string> {
    if (!open_failure.empty()) return std::unexpected(open_failure);
    opened_links.push_back(url);
    return {};
  };
  auto dispatcher =
      std::make_unique<Dispatcher>(AppServices{tasks, events, opener}, application_commands());
  dispatcher->manage(managed_);
  return dispatcher;
}

PageResult AppHarness::call(const std::string& command, json args) {
  return as_the_page_reads_it(reply(command, std::move(args)));
}

CommandResult AppHarness::reply(const std::string& command, json args) {
  return call_through(*dispatcher_, command, std::move(args));
}

std::vector<CommandResult> AppHarness::replies(std::vector<PageCall> calls) {
  return calls_through(*dispatcher_, std::move(calls));
}

PageResult AppHarness::call_beside_held_loops(const std::string& command, json args) {
  return as_the_page_reads_it(call_through(*aside_dispatcher_, command, std::move(args)));
}

}  // namespace brindle::fakes
