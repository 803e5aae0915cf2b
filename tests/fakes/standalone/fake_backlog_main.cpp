// The fake backlog service as a program of its own, over the demo organisation (see
// fake_backlog.hpp for its routes and the test endpoints under /test/): prints the address to
// use as the Brindlewick address (http://127.0.0.1:<port>/app) on its first line of output,
// then serves until it is interrupted or terminated. GET /__fake/requests answers the requests
// it got so far (but those), as a JSON array of {method, target, headers, body}.
//
//   brindle-fake-backlog [--key <personal key>] [--write-settings]
//
// With --write-settings it first points the application's settings.json (in the data folder
// the application would use in the same environment) at itself and the demo organisation, so
// that the application started next opens on the demo organisation's sign-in.

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_context.hpp"
#include "core/settings.hpp"
#include "core/settings_normalize.hpp"
#include "fakes/fake_backlog.hpp"
#include "fakes/standalone/stop_signals.hpp"
#include "platform/folders.hpp"

namespace {

constexpr const char* kDemoOrg = "acme";
constexpr const char* kDemoOrgName = "Acme";

// The demo organisation chosen, as after choosing it on the sign-in screen, and the backlog at
// `base_url`; everything else in an existing settings.json stays as it was.
std::expected<void, std::string> write_demo_settings(const std::string& base_url) {
  auto folder = brindle::app_data_folder(brindle::kIdentifier);
  if (!folder) return std::unexpected(folder.error());
  auto path = *folder / "settings.json";
  brindle::Settings settings = brindle::load_settings(path);
  settings.org = kDemoOrg;
  settings.org_name = kDemoOrgName;
  settings.known_orgs[kDemoOrg] = kDemoOrgName;
  settings.vrel_base_url = base_url;
  return brindle::save_settings(path, brindle::normalize_settings(std::move(settings)));
}

}  // namespace

int main(int argc, char** argv) {
  std::string key(brindle::fakes::kFakePersonalKey);
  bool write_settings = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--key" && i + 1 < argc) {
      key = argv[++i];
    } else if (arg == "--write-settings") {
      write_settings = true;
    } else {
      std::fprintf(stderr, "usage: %s [--key <personal key>] [--write-settings]\n", argv[0]);
      return 2;
    }
  }

  sigset_t stop = brindle::fakes::block_stop_signals();

  brindle::fakes::FakeHttpServer server;
  brindle::fakes::serve_fake_backlog(server, key);
  constexpr const char* kLog = "/__fake/requests";
  server.route("GET", kLog, [&server](const brindle::fakes::RecordedRequest&) {
    auto log = nlohmann::ordered_json::array();
    for (const auto& request : server.requests()) {
      if (request.path() == kLog) continue;
      auto headers = nlohmann::ordered_json::array();
      for (const auto& [name, value] : request.headers) headers.push_back({name, value});
      log.push_back({{"method", request.method},
                     {"target", request.target},
                     {"headers", headers},
                     {"body", request.body}});
    }
    return brindle::fakes::FakeResponse::json(
        200, log.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  });
  if (write_settings) {
    if (auto written = write_demo_settings(server.url("/app")); !written) {
      std::fprintf(stderr, "cannot write the settings: %s\n", written.error().c_str());
      return 1;
    }
  }
  std::printf("%s\n", server.url("/app").c_str());
  std::fflush(stdout);

  brindle::fakes::wait_for_stop(stop);
  return 0;
}
