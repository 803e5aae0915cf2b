#pragma once
// The page's notifications, shown as desktop notifications; permission is granted from the start.

#include "shell/shell_module.hpp"

namespace brindle::shell {

class NotificationPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "notification"; }
  std::string_view page_script() const override;
  void handle(ShellCall call) override;
};

}  // namespace brindle::shell
