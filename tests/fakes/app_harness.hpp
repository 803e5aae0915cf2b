#pragma once
// The application without its window: the setup hook on a data folder of the test's own, the
// dispatcher, an in-memory secret store and a recording event sink.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/setup.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/recording_sink.hpp"

namespace brindle::fakes {

class AppHarness {
 public:
  // Runs the setup hook on `data_folder`; TKH's folder is `data_folder`/../tkh.
  explicit AppHarness(std::filesystem::path data_folder);

  // Calls a command as the page would and waits for its answer.
  CommandResult call(const std::string& command, json args = json::object());

  const ManagedState& managed() const { return *managed_; }
  std::vector<std::string> opened_links;  // what open_link handed to the desktop
  std::string open_failure;              // when set, the desktop fails to open links with it

  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  RecordingSink events;
  static constexpr unsigned kWorkers = 2;
  Runtime runtime{kWorkers, 2};

 private:
  std::shared_ptr<ManagedState> managed_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace brindle::fakes
