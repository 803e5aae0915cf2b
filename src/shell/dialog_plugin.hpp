#pragma once
// The page's file and folder chooser ("plugin:dialog|open").

#include <optional>
#include <string>
#include <utility>

#include "shell/shell_module.hpp"

namespace brindle::shell {

class DialogPlugin final : public ShellPlugin {
 public:
  // With an answer, every open gives it without showing a dialog (the end-to-end build only).
  explicit DialogPlugin(std::optional<std::string> answer = std::nullopt)
      : answer_(std::move(answer)) {}

  std::string_view name() const override { return "dialog"; }
  void attach(GtkWindow* window) override { parent_ = window; }
  void handle(ShellCall call) override;

 private:
  GtkWindow* parent_ = nullptr;
  std::optional<std::string> answer_;
};

}  // namespace brindle::shell
