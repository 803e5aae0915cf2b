#pragma once

namespace brindle {

struct RunOptions {
  // Lets WebKitWebDriver drive the one web view (the end-to-end test build only).
  bool automation = false;
};

// Builds the shell and runs its event loop; returns the process's exit code.
int run(const RunOptions& options);

}  // namespace brindle
