#pragma once
// A test against the fake backlog, signed in with its key, reaching it through the
// application's own calls.

#include <optional>
#include <string>
#include <vector>

#include "auth/tokens.hpp"
#include "brindle/api_client.hpp"
#include "fakes/fake_backlog.hpp"
#include "fakes/service_fixture.hpp"

namespace brindle::fakes {

class SignedInFakeBacklog : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    serve_fake_backlog(server);
    store(KeyCredential{std::string(kFakePersonalKey)});
  }

  // Runs `make_call(access, settings)`, one of the application's calls, to its end.
  template <class MakeCall>
  ApiResult signed_in(MakeCall make_call) {
    const CredentialTokens tokens(access());
    const ApiAccess api{*http, runtime.blocking_pool(), tokens};
    return api_value(run(make_call(api, settings)));
  }

  ApiResult call(Method method, std::string path, std::vector<QueryPair> query = {},
                 std::optional<json> body = std::nullopt) {
    return signed_in([&](const ApiAccess& api, const Settings& chosen) {
      return api_exchange(api, chosen, method, std::move(path), std::move(query), std::move(body));
    });
  }

  // A test endpoint of the fake, outside the API; its status.
  long post_test(const std::string& path, const json& body = json::object()) {
    auto answer = http->send({.method = "POST",
                              .url = server.url(path),
                              .headers = {{"Content-Type", "application/json"}},
                              .body = body.dump()});
    return answer ? answer->status : 0;
  }
};

}  // namespace brindle::fakes
