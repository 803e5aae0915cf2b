// The fake backlog service as a program of its own, over the demo organisation (see
// fake_backlog.hpp for its routes and the test endpoints under /test/): prints the address to
// use as the Brindlewick address (http://127.0.0.1:<port>/app) on its first line of output,
// then serves until it is interrupted or terminated. GET /__fake/requests answers the requests
// it got so far (but those), as a JSON array of {method, target, headers, body}.
//
//   brindle-fake-backlog [--key <personal key>]

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/fake_backlog.hpp"
#include "fakes/standalone/stop_signals.hpp"

int main(int argc, char** argv) {
  std::string key(brindle::fakes::kFakePersonalKey);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--key" && i + 1 < argc) {
      key = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--key <personal key>]\n", argv[0]);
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
  std::printf("%s\n", server.url("/app").c_str());
  std::fflush(stdout);

  brindle::fakes::wait_for_stop(stop);
  return 0;
}
