#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/http_server.hpp"
#include "net/http_client.hpp"

namespace {

using brindle::fakes::FakeHttpServer;
using brindle::fakes::FakeResponse;
using brindle::fakes::RecordedRequest;

bool in_process(const char* library) {
  void* found = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (found) dlclose(found);
  return found != nullptr;
}

// Exits 0 when libcurl and the TLS library it brings arrive with the first request and not before.
void start_a_client_then_send() {
  FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{}; });
  auto http = brindle::HttpClient::build({});
  bool before = in_process("libcurl.so.4") || in_process("libgnutls.so.30");
  bool answered = http->send({.url = server.url("/")}).has_value();
  std::exit(!before && answered && in_process("libcurl.so.4") ? 0 : 1);
}

}  // namespace

TEST(CurlOnDemand, LibcurlArrivesWithTheFirstRequest) {
  // A fresh run of this test alone: another test of this program may have loaded libcurl.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_a_client_then_send(), testing::ExitedWithCode(0), "");
}
