#pragma once
// The application without its window: the setup hook on a data folder of the test's own, the
// dispatcher, an in-memory secret store and a recording event sink.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "core/dispatcher.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/recording_sink.hpp"

namespace brindle::fakes {

// A command's answer as the page receives it: a checked JSON text read into its value.
using PageResult = std::expected<Answer, Answer>;

struct PageCall {
  std::string command;
  json args = json::object();
};
PageResult as_the_page_reads_it(CommandResult result);

class AppHarness {
 public:
  // Runs the setup hook on `data_folder`; TKH's folder is `data_folder`/../tkh. The HTTP client
  // also trusts `extra_root_pem` when given (a fake service's test authority).
  explicit AppHarness(std::filesystem::path data_folder,
                      std::optional<std::string> extra_root_pem = std::nullopt);
  // The same with the vault key in `keyring` (the desktop's, say) in place of `secrets`.
  AppHarness(std::filesystem::path data_folder, std::shared_ptr<SecretStore> keyring);

  // Calls a command as the page would and waits for its answer.
  PageResult call(const std::string& command, json args = json::object());
  // The same, with the answer as the command gave it, before the page reads it.
  CommandResult reply(const std::string& command, json args = json::object());
  // Calls made together, each before any is answered, as the page may; their answers in order.
  std::vector<CommandResult> replies(std::vector<PageCall> calls);
  // The same, with an asynchronous command's task on a runtime of its own, so that it runs
  // while the test holds the application's workers (HeldDeskLoop).
  PageResult call_beside_held_loops(const std::string& command, json args = json::object());

  const AppStates& managed() const { return states_; }
  std::shared_ptr<const ManagedStates> shared_managed() const { return managed_; }
  std::vector<std::string> opened_links;  // what open_link handed to the desktop
  std::string open_failure;               // when set, the desktop fails to open links with it

  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  RecordingSink events;
  static constexpr unsigned kWorkers = 2;
  Runtime runtime{kWorkers, 2};

 private:
  void start(const std::filesystem::path& data_folder, std::shared_ptr<SecretStore> keyring,
             std::optional<std::string> extra_root_pem);
  std::unique_ptr<Dispatcher> make_dispatcher(Runtime& tasks);
  Runtime aside_{1, 2};
  AppStates states_;
  std::shared_ptr<const ManagedStates> managed_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<Dispatcher> aside_dispatcher_;
};

}  // namespace brindle::fakes
