#include "fakes/app_harness.hpp"

#include <future>
#include <stdexcept>

#include "app/commands.hpp"
#include "core/reply_envelope.hpp"

namespace brindle::fakes {
namespace {

CommandResult call_through(Dispatcher& dispatcher, const std::string& command, json args) {
  std::promise<CommandResult> answer;
  auto answered = answer.get_future();
  dispatcher.dispatch({command, std::move(args),
                       [&answer](CommandResult result) { answer.set_value(std::move(result)); }});
  return answered.get();
}

}  // namespace

PageResult as_the_page_reads_it(CommandResult result) {
  Answer envelope = Answer::parse(envelope_text(std::move(result)));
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
  if (!states) throw std::runtime_error("setup failed: " + states.error());
  states_ = *std::move(states);
  managed_ = managed_states(states_);
  dispatcher_ = make_dispatcher(runtime);
  aside_dispatcher_ = make_dispatcher(aside_);
}

std::unique_ptr<Dispatcher> AppHarness::make_dispatcher(Runtime& tasks) {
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

PageResult AppHarness::call_beside_held_loops(const std::string& command, json args) {
  return as_the_page_reads_it(call_through(*aside_dispatcher_, command, std::move(args)));
}

}  // namespace brindle::fakes
