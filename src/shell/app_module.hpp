#pragma once
// Who the application is: name, version and identifier.

#include "core/app_context.hpp"
#include "shell/shell_module.hpp"

namespace brindle::shell {

class AppModule final : public ShellModule {
 public:
  explicit AppModule(const ShellConfig& config) : config_(config) {}
  std::string_view name() const override { return "app"; }
  void handle(ShellCall call) override;

 private:
  const ShellConfig& config_;
};

}  // namespace brindle::shell
