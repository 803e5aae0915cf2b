#pragma once
// A test's own backlog and identity service on 127.0.0.1, and two ways to reach it: the call
// functions with what a request needs (the runtime, an HTTP client, credential files in a fresh
// folder with an in-memory vault key, settings that point at the fake, a clock the test sets),
// or the whole application through its commands.

#include <atomic>
#include <functional>
#include <memory>

#include "auth/service_access.hpp"
#include "brindle/api_error.hpp"
#include "core/temp_folder_fixture.hpp"
#include "fakes/app_harness.hpp"
#include "fakes/http_server.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/run_task.hpp"

namespace brindle {

// How tests show the outcome of a call when it differs from the expected one.
inline void PrintTo(const ApiError& error, std::ostream* out) {
  *out << "{kind " << api_error_kind_name(error.kind) << ", status " << error.status
       << ", message \"" << error.message << "\""
       << (error.detail ? ", detail " + error.detail->dump() : std::string()) << "}";
}

// Found through the error type's namespace.
template <class T, class E>
void PrintTo(const std::expected<T, E>& result, std::ostream* out) {
  if (result) {
    *out << ::testing::PrintToString(*result);
  } else {
    *out << "error " << ::testing::PrintToString(result.error());
  }
}

}  // namespace brindle

namespace brindle::fakes {

class ServiceTest : public TempFolderTest {
 protected:
  static constexpr std::uint64_t kNow = 1'700'000'000;

  void SetUp() override {
    TempFolderTest::SetUp();
    settings.org = "acme";
    settings.vrel_base_url = server.url("/app");
    settings.quibb_issuer = server.url("/oauth");
  }

  // What the calls get; the clock reads `now`.
  ServiceAccess access() {
    return {*http, runtime.blocking_pool(), credentials(), locks, [this] { return now.load(); }};
  }
  CredentialStore credentials() { return {dir, vault, cache}; }

  void store(const Credential& credential, const std::string& org = "acme") {
    ASSERT_TRUE(save_credential(credentials(), org, credential));
  }
  std::optional<Credential> stored(const std::string& org = "acme") {
    auto credential = load_credential(credentials(), org);
    EXPECT_TRUE(credential) << credential.error();
    return credential ? *credential : std::nullopt;
  }

  template <class T>
  T run(Task<T> task) {
    return run_task(runtime, std::move(task));
  }

  FakeHttpServer server;
  MemorySecretStore secrets;
  Vault vault{secrets};
  CredentialCache cache;
  Runtime runtime{2, 4};
  std::shared_ptr<HttpClient> http = HttpClient::build({.user_agent = "BrindleDesktop/0.4.1"});
  CredentialLocks locks{runtime.executor()};
  std::atomic<std::uint64_t> now = kNow;
  Settings settings;
};

}  // namespace brindle::fakes

namespace brindle::fakes {

// The whole application without its window, pointed at the test's own service: organisation
// "acme", the API base at {server}/app and the identity service at {server}/oauth.
class AppTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    app = std::make_unique<AppHarness>(dir / "data", extra_root_pem);
    change_settings([this](Settings& settings) {
      settings.org = "acme";
      settings.vrel_base_url = server.url("/app");
      settings.quibb_issuer = server.url("/oauth");
    });
  }

  AppState& state() { return *app->managed().state; }
  void change_settings(const std::function<void(Settings&)>& change) {
    ASSERT_TRUE(state().update_settings(change));
  }
  CredentialStore credentials() { return app->managed().credentials->credentials(); }
  void store(const Credential& credential) {
    ASSERT_TRUE(save_credential(credentials(), "acme", credential));
  }
  std::optional<Credential> stored() {
    auto credential = load_credential(credentials(), "acme");
    EXPECT_TRUE(credential) << credential.error();
    return credential ? *credential : std::nullopt;
  }
  PageResult call(const std::string& command, json args = json::object()) {
    return app->call(command, std::move(args));
  }

  FakeHttpServer server;  // outlives the application, whose calls may still be on their way
  std::optional<std::string> extra_root_pem;  // set before SetUp: a test authority the app trusts
  std::unique_ptr<AppHarness> app;
};

}  // namespace brindle::fakes
