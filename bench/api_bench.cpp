// api_get through the dispatcher (allow-list, credential read and decrypt, the shared client,
// the answer's classification) against a direct libcurl GET of the same fake URL.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "auth/credential_files.hpp"
#include "fakes/app_harness.hpp"
#include "fakes/http_server.hpp"

namespace {

constexpr int kCalls = 500;
constexpr const char* kKey = "vrel_bench_personal_key_01";

template <class Call>
double median_ms(Call call) {
  std::vector<double> times;
  for (int i = 0; i < kCalls; ++i) {
    auto start = std::chrono::steady_clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

int main() {
  brindle::fakes::FakeHttpServer server([](const brindle::fakes::RecordedRequest&) {
    return brindle::fakes::FakeResponse::json(200, R"({"open":12,"done":30,"labels":["a","b"]})");
  });
  auto folder = std::filesystem::temp_directory_path() / ("brindle-api-bench-" + std::to_string(::getpid()));
  {
    brindle::fakes::AppHarness app(folder / "data");
    auto& state = *app.managed().state;
    (void)state.update_settings([&](brindle::Settings& settings) {
      settings.org = "acme";
      settings.vrel_base_url = server.url("/app");
    });
    (void)brindle::save_credential(state.credentials(), "acme", brindle::KeyCredential{kKey});

    double through_app = median_ms([&] {
      if (!app.call("api_get", {{"path", "/api/dashboard/"}})) std::abort();
    });

    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + kKey).c_str());
    std::string url = server.url("/app/api/dashboard/");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    double direct = median_ms([&] {
      if (curl_easy_perform(curl) != CURLE_OK) std::abort();
    });
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    std::printf("GET of one small JSON answer from a loopback server, median of %d calls\n", kCalls);
    std::printf("  direct libcurl:           %7.3f ms\n", direct);
    std::printf("  api_get via dispatcher:   %7.3f ms\n", through_app);
    std::printf("  ratio:                    %7.2f\n", through_app / direct);
  }
  std::filesystem::remove_all(folder);
}
