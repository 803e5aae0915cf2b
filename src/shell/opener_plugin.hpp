#pragma once
// The link opener. The page is granted none of its commands: its script only keeps link
// clicks from opening windows, and open_link opens addresses from the native side.

#include "shell/shell_module.hpp"

namespace brindle::shell {

class OpenerPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "opener"; }
  std::string_view page_script() const override;
  void handle(ShellCall call) override {
    call.reply(std::unexpected(json(not_available(call.name))));
  }
};

}  // namespace brindle::shell
