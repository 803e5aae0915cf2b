#pragma once
// The page's notifications, shown as desktop notifications; permission is granted from the start.

#include <memory>

#include "shell/shell_module.hpp"

namespace brindle::shell {

class DesktopNotifier;

class NotificationPlugin final : public ShellPlugin {
 public:
  NotificationPlugin();
  ~NotificationPlugin() override;
  std::string_view name() const override { return "notification"; }
  std::string_view page_script() const override;
  void handle(ShellCall call) override;

 private:
  std::shared_ptr<DesktopNotifier> notifier_;
};

}  // namespace brindle::shell
