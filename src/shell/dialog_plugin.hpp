#pragma once
// The page's file and folder chooser ("plugin:dialog|open").

#include "shell/shell_module.hpp"

namespace brindle::shell {

class DialogPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "dialog"; }
  void attach(GtkWindow* window) override { parent_ = window; }
  void handle(ShellCall call) override;

 private:
  GtkWindow* parent_ = nullptr;
};

}  // namespace brindle::shell
