#include "fakes/app_harness.hpp"

#include <future>
#include <stdexcept>

namespace brindle::fakes {

AppHarness::AppHarness(std::filesystem::path data_folder) {
  auto managed = setup_hook({data_folder, data_folder.parent_path() / "tkh", secrets, runtime, events});
  if (!managed) throw std::runtime_error("setup failed: " + managed.error());
  managed_ = *managed;
  LinkOpener opener = [this](const std::string& url) -> std::expected<void, std::string> {
    if (!open_failure.empty()) return std::unexpected(open_failure);
    opened_links.push_back(url);
    return {};
  };
  dispatcher_ = std::make_unique<Dispatcher>(AppServices{runtime, events, opener});
  dispatcher_->manage(managed_);
}

CommandResult AppHarness::call(const std::string& command, json args) {
  std::promise<CommandResult> answer;
  auto answered = answer.get_future();
  dispatcher_->dispatch({command, std::move(args), [&answer](CommandResult result) { answer.set_value(std::move(result)); }});
  return answered.get();
}

}  // namespace brindle::fakes
