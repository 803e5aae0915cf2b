// The cost of one backlog call: api_get through the dispatcher (allow-list, credential file and
// vault key, the shared client, the answer's check) up to the envelope the page receives, with
// the vault key in the desktop keyring and in memory, beside a direct keep-alive libcurl GET of
// the same fake URL and a settings_get round trip through the same dispatcher; then the same
// for a large answer (about 1.55 MB) against the direct GET of it. Run it with a real keyring:
// scripts/with-session.sh scripts/with-keyring.sh build/bench_api_bench
// Exits 1 when a figure is over its goal.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "auth/credential_files.hpp"
#include "core/reply_envelope.hpp"
#include "fakes/app_harness.hpp"
#include "fakes/http_server.hpp"
#include "fakes/scratch_keyring.hpp"

namespace {

namespace fs = std::filesystem;
using brindle::fakes::AppHarness;

constexpr int kCalls = 500;
constexpr int kLargeCalls = 40;
constexpr const char* kKey = "vrel_bench_personal_key_01";
// Goal: a call through the application costs at most this many direct GETs.
constexpr double kGoal = 1.5;

// The figure beside its goal; false when it is over.
bool within_goal(double ratio) {
  std::printf(" x direct (goal <= %.1f)%s\n", kGoal, ratio <= kGoal ? "" : "  OVER THE GOAL");
  return ratio <= kGoal;
}

template <class Call>
double once_ms(Call call) {
  auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

template <class Call>
double median_ms(Call call, int calls = kCalls) {
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) times.push_back(once_ms(call));
  std::ranges::sort(times);
  return times[times.size() / 2];
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

double direct_get_ms(const std::string& url, int calls = kCalls) {
  CURL* curl = curl_easy_init();
  curl_slist* headers =
      curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + kKey).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  double direct = median_ms(
      [&] {
        if (curl_easy_perform(curl) != CURLE_OK) std::abort();
      },
      calls);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return direct;
}

// The application signed in to "acme" with a personal key, its API at `base`.
void sign_in(AppHarness& app, const std::string& base) {
  auto& state = *app.managed().state;
  (void)state.update_settings([&](brindle::Settings& settings) {
    settings.org = "acme";
    settings.vrel_base_url = base;
  });
  const auto credentials = app.managed().credentials->credentials();
  if (!brindle::save_credential(credentials, "acme", brindle::KeyCredential{kKey})) std::abort();
}

// The call up to the text the page would receive, as the bridge makes it.
void page_call(AppHarness& app, const std::string& command, brindle::json args = {}) {
  auto reply = app.reply(command, std::move(args));
  if (!reply) std::abort();
  if (brindle::envelope_text(std::move(reply)).empty()) std::abort();
}

void api_get(AppHarness& app, const char* path = "/api/dashboard/") {
  page_call(app, "api_get", {{"path", path}});
}

// A page of tickets as the service lists them, about 1.55 MB.
std::string large_answer() {
  std::string text = R"({"count":4000,"next":null,"results":[)";
  for (int id = 1; id <= 4000; ++id) {
    if (id > 1) text += ',';
    text += R"({"id":)" + std::to_string(id) + R"(,"title":"Ticket number )" + std::to_string(id) +
            R"( of the large board","status":"open","stage":"review","labels":["ui","perf"],)"
            R"("assignee":{"id":7,"name":"R\u00e9mi"},"estimate":2.5,"description":")" +
            std::string(200, 'x') + R"("})";
  }
  return text + "]}";
}

}  // namespace

int main() {
  const std::string large = large_answer();
  brindle::fakes::FakeHttpServer server([&](const brindle::fakes::RecordedRequest& request) {
    if (request.path() == "/app/api/tickets/")
      return brindle::fakes::FakeResponse::json(200, large);
    return brindle::fakes::FakeResponse::json(200, R"({"open":12,"done":30,"labels":["a","b"]})");
  });
  const fs::path folder =
      fs::temp_directory_path() / ("brindle-api-bench-" + std::to_string(::getpid()));
  double in_keyring = 0, first_after_start = 0, in_memory = 0, settings_get = 0, large_get = 0;
  {
    auto keyring = std::make_shared<brindle::fakes::ScratchKeyring>();
    AppHarness app(folder / "keyring" / "data", keyring);
    sign_in(app, server.url("/app"));
    in_keyring = median_ms([&] { api_get(app); });
    settings_get = median_ms([&] { page_call(app, "settings_get"); });
    large_get = median_ms([&] { api_get(app, "/api/tickets/"); }, kLargeCalls);
    // A fresh start on the same files asks the keyring for the vault key once, on its first call.
    AppHarness restarted(folder / "keyring" / "data", keyring);
    first_after_start = once_ms([&] { api_get(restarted); });
  }
  {
    AppHarness app(folder / "memory" / "data");
    sign_in(app, server.url("/app"));
    in_memory = median_ms([&] { api_get(app); });
  }
  const double direct = direct_get_ms(server.url("/app/api/dashboard/"));
  const double large_direct = direct_get_ms(server.url("/app/api/tickets/"), kLargeCalls);
  fs::remove_all(folder);

  std::printf("GET of one small JSON answer from a loopback server, median of %d calls\n", kCalls);
  std::printf("  direct libcurl, keep-alive:            %7.3f ms\n", direct);
  std::printf("  settings_get via dispatcher:           %7.3f ms\n", settings_get);
  std::printf("  api_get via dispatcher, keyring:       %7.3f ms\n", in_keyring);
  std::printf("  api_get via dispatcher, memory store:  %7.3f ms\n", in_memory);
  std::printf("  first api_get after a start (keyring):  %7.3f ms\n", first_after_start);
  std::printf("  api_get (keyring) - settings_get:      %7.3f ms = %.2f", in_keyring - settings_get,
              (in_keyring - settings_get) / direct);
  bool within = within_goal((in_keyring - settings_get) / direct);
  std::printf("GET of a %.2f MB JSON answer, median of %d calls\n", large.size() / 1e6,
              kLargeCalls);
  std::printf("  direct libcurl, keep-alive:            %7.3f ms\n", large_direct);
  std::printf("  api_get via dispatcher, keyring:       %7.3f ms = %.2f", large_get,
              large_get / large_direct);
  within = within_goal(large_get / large_direct) && within;
  return within ? 0 : 1;
}
