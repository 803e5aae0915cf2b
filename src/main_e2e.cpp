// The application with WebKit automation allowed, driven by the end-to-end tests. When
// BRINDLE_E2E_DIALOG_PATH is set, every file dialog gives that path without showing itself; when
// BRINDLE_E2E_PHONE_AGENT is set, the web view gives that phone's user agent, so the page shows
// its phone form, and the window may be as narrow as a phone.
#include <cstdlib>

#include "app/run.hpp"

int main() {
  brindle::RunOptions options{.automation = true};
  if (const char* path = std::getenv("BRINDLE_E2E_DIALOG_PATH")) options.dialog_answer = path;
  if (const char* agent = std::getenv("BRINDLE_E2E_PHONE_AGENT")) options.phone_agent = agent;
  return brindle::run(options);
}
