#pragma once
// The backlog service as far as signing in with a personal key and one read go, for the
// end-to-end tests and for trying the application by hand: under {prefix}/api/ it answers
// GET auth/me/ and GET dashboard/ for the one key it knows, and 401 for anything else.

#include <string>
#include <string_view>

#include "fakes/http_server.hpp"

namespace brindle::fakes {

// A key of the right form for the application's check.
inline constexpr std::string_view kFakePersonalKey = "vrel_fake_personal_key_0001";

// Adds the routes to `server`; `prefix` is the path of the API base (vrel_base_url is then
// server.url(prefix)).
void serve_fake_backlog(FakeHttpServer& server, std::string key = std::string(kFakePersonalKey),
                        std::string prefix = "/app");

}  // namespace brindle::fakes
