#pragma once
// The approvals service of a test: the fake on the test's own server under /yl, an
// organisation "acme" signed in with Quibb, and settings that point at both.

#include "fakes/fake_yeslane.hpp"
#include "fakes/service_fixture.hpp"
#include "fakes/token_endpoint.hpp"
#include "yeslane/yeslane_client.hpp"

namespace brindle {

// How tests show a failed call.
inline void PrintTo(const YeslaneError& error, std::ostream* out) {
  *out << "{\"" << error.message << "\", status " << error.status << "}";
}

class YeslaneTest : public fakes::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    settings.yeslane_url = server.url("/yl");
    server.route("POST", "/oauth/token/", tokens.handler());
    store(QuibbCredential{"access-1", tokens.refresh_token(), kNow + 3600});
  }

  std::vector<fakes::RecordedRequest> api_requests() {
    std::vector<fakes::RecordedRequest> sent;
    for (auto& request : server.requests()) {
      if (request.path().starts_with("/yl/")) sent.push_back(std::move(request));
    }
    return sent;
  }

  fakes::FakeTokenEndpoint tokens{"refresh-1"};
  fakes::FakeYeslane yeslane{server, "/yl"};
};

}  // namespace brindle
