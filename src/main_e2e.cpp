// The application with WebKit automation allowed, driven by the end-to-end tests. When
// BRINDLE_E2E_DIALOG_PATH is set, every file dialog gives that path without showing itself.
#include <cstdlib>

#include "app/run.hpp"

int main() {
  brindle::RunOptions options{.automation = true};
  if (const char* path = std::getenv("BRINDLE_E2E_DIALOG_PATH")) options.dialog_answer = path;
  return brindle::run(options);
}
