#pragma once

#include <optional>
#include <string>

namespace brindle {

struct RunOptions {
  // Lets WebKitWebDriver drive the one web view (the end-to-end test build only).
  bool automation = false;
  // The path every file dialog gives at once, without showing itself (the end-to-end test
  // build only, which cannot reach a native dialog).
  std::optional<std::string> dialog_answer;
  // A phone's user agent for the web view, so the page shows its phone form, with a window that
  // may be as narrow as a phone (the end-to-end test build only, which has no phone).
  std::optional<std::string> phone_agent;
};

// Builds the shell and runs its event loop; returns the process's exit code.
int run(const RunOptions& options);

}  // namespace brindle
