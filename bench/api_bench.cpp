// The cost of one backlog call: api_get through the dispatcher (allow-list, credential file and
// vault key, the shared client, the answer's check) up to the envelope the page receives, with
// the vault key in the desktop keyring and in memory, beside a direct keep-alive libcurl GET of
// the same fake URL and a settings_get round trip through the same dispatcher; then the same
// for a large answer (about 1.55 MB) against the direct GET of it; beside them, the parts of a call
// that the direct GET lacks: the two wake-ups of a call made on the blocking pool, as a call whose
// sign-in is not at hand is (alone, and around the same direct GET), the waits of every thread per
// call, direct and through api_get, the large answer's exchange through the application's own
// client on the main loop and its check, which make up most of its api_get, and the check of the
// largest answer checked on the main loop. The calls compared take turns within each round, so
// that a busy machine slows them alike, and the server must have seen every one of them. Run it
// with a real keyring:
// scripts/with-session.sh scripts/with-keyring.sh build/bench_api_bench
// Exits 1 when a figure is over its goal.
#include <curl/curl.h>
#include <glib.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <future>

#include "auth/credential_files.hpp"
#include "brindle/api_commands.hpp"
#include "core/bounded_json.hpp"
#include "core/reply_envelope.hpp"
#include "fakes/app_harness.hpp"
#include "fakes/http_server.hpp"
#include "fakes/scratch_keyring.hpp"
#include "net/http_client.hpp"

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

double median(std::vector<double> times) {
  std::ranges::sort(times);
  return times[times.size() / 2];
}

// The median time of each call, the calls made in turn within every round, so that a busy
// machine slows them alike and their ratios hold.
template <class... Calls>
std::array<double, sizeof...(Calls)> interleaved_medians_ms(int rounds, Calls... calls) {
  std::array<std::vector<double>, sizeof...(Calls)> times;
  for (int round = 0; round < rounds; ++round) {
    std::size_t at = 0;
    ((times[at++].push_back(once_ms(calls))), ...);
  }
  std::array<double, sizeof...(Calls)> medians{};
  for (std::size_t at = 0; at < times.size(); ++at) medians[at] = median(times[at]);
  return medians;
}

// The threads' waits per call of `call`, over `calls` calls in a row: what a call spends in
// wake-ups, counted in the voluntary context switches of every thread of the process (the
// server's too), which a busy machine hardly moves.
template <class Call>
double waits_per_call(int calls, Call call) {
  rusage before{};
  rusage after{};
  getrusage(RUSAGE_SELF, &before);
  for (int at = 0; at < calls; ++at) call();
  getrusage(RUSAGE_SELF, &after);
  return static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / calls;
}

size_t keep_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A plain keep-alive libcurl GET, as any caller that uses the answer makes it: one handle kept
// for every call, the application's request headers, the body gathered into a string.
class DirectGet {
 public:
  explicit DirectGet(const std::string& url) : curl_(curl_easy_init()) {
    for (const std::string& header :
         {std::string("Authorization: Bearer ") + kKey, std::string("Accept: application/json"),
          std::string("X-Brindle-Org: acme")})
      headers_ = curl_slist_append(headers_, header.c_str());
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
  }
  DirectGet(const DirectGet&) = delete;
  DirectGet& operator=(const DirectGet&) = delete;
  ~DirectGet() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }

  // The body of one GET; aborts unless it came with a 200.
  const std::string& operator()() {
    body_ = std::string();
    long status = 0;
    if (curl_easy_perform(curl_) != CURLE_OK ||
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
      std::abort();
    return body_;
  }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

// `job` made as a call of the page is: a thread of the pool woken to make it, and the caller
// woken when it is done. With no job, what a call spends beside its work.
template <class Job>
void on_pool(boost::asio::thread_pool& pool, Job job) {
  std::promise<void> answered;
  boost::asio::post(pool, [&answered, &job] {
    job();
    answered.set_value();
  });
  answered.get_future().get();
}

// The exchange alone, as api_get makes it: the application's client on the main loop, which this
// thread runs as the application's main thread does.
void client_get(const brindle::HttpClient& client, const brindle::HttpRequest& request,
                const std::string& answer) {
  GMainContext* main_loop = g_main_context_default();
  if (!g_main_context_acquire(main_loop)) std::abort();
  bool done = false;
  client.send_on_main_loop(request, [&](brindle::HttpResult got) {
    if (!got || got->body.size() != answer.size()) std::abort();
    done = true;
  });
  while (!done) g_main_context_iteration(main_loop, TRUE);
  g_main_context_release(main_loop);
}

// The answer's check alone, as it runs once the answer is in.
void check_answer(const std::string& answer) {
  if (!brindle::is_plain_json(answer)) std::abort();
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

// The call up to the text the page would receive, as the bridge makes it; its length.
std::size_t page_call(AppHarness& app, const std::string& command, brindle::json args = {}) {
  auto reply = app.reply(command, std::move(args));
  if (!reply) std::abort();
  const std::size_t length = brindle::envelope_text(std::move(reply)).size();
  if (length == 0) std::abort();
  return length;
}

// The answer of `path` reaches the page whole: its text wrapped in {"ok":...}.
void api_get(AppHarness& app, const std::string& answer, const char* path) {
  if (page_call(app, "api_get", {{"path", path}}) != answer.size() + std::strlen("{\"ok\":}"))
    std::abort();
}

// The same GET made directly gives the whole answer.
void direct_get(DirectGet& get, const std::string& answer) {
  if (get().size() != answer.size()) std::abort();
}

// A page of `tickets` tickets as the service lists them, 4,000 about 1.55 MB.
std::string large_answer(int tickets = 4000) {
  std::string text = R"({"count":)" + std::to_string(tickets) + R"(,"next":null,"results":[)";
  for (int id = 1; id <= tickets; ++id) {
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
  // The largest answer api_get checks on the main loop, near enough.
  const std::string inline_checked = large_answer(
      static_cast<int>(brindle::kLargestAnswerCheckedOnMainLoop / (large.size() / 4000)) - 1);
  const std::string small = R"({"open":12,"done":30,"labels":["a","b"]})";
  brindle::fakes::FakeHttpServer server([&](const brindle::fakes::RecordedRequest& request) {
    if (request.path() == "/app/api/tickets/")
      return brindle::fakes::FakeResponse::json(200, large);
    return brindle::fakes::FakeResponse::json(200, small);
  });
  const fs::path folder =
      fs::temp_directory_path() / ("brindle-api-bench-" + std::to_string(::getpid()));
  DirectGet direct_small(server.url("/app/api/dashboard/"));
  DirectGet direct_large(server.url("/app/api/tickets/"));
  double in_keyring = 0, first_after_start = 0, in_memory = 0, settings_get = 0, direct = 0;
  double large_get = 0, large_direct = 0, round_trip = 0, large_check = 0, direct_on_pool = 0;
  double large_exchange = 0, inline_check = 0;
  double direct_waits = 0, api_get_waits = 0;
  boost::asio::thread_pool pool(2);
  {
    auto keyring = std::make_shared<brindle::fakes::ScratchKeyring>();
    AppHarness app(folder / "keyring" / "data", keyring);
    sign_in(app, server.url("/app"));
    std::tie(in_keyring, settings_get, direct, round_trip, direct_on_pool) =
        std::tuple_cat(interleaved_medians_ms(
            kCalls, [&] { api_get(app, small, "/api/dashboard/"); },
            [&] { page_call(app, "settings_get"); }, [&] { direct_get(direct_small, small); },
            [&] { on_pool(pool, [] {}); },
            [&] { on_pool(pool, [&] { direct_get(direct_small, small); }); }));
    direct_waits = waits_per_call(kCalls, [&] { direct_get(direct_small, small); });
    api_get_waits = waits_per_call(kCalls, [&] { api_get(app, small, "/api/dashboard/"); });
    const auto client = brindle::HttpClient::build({});
    const brindle::HttpRequest large_request{
        .url = server.url("/app/api/tickets/"),
        .headers = {{"Authorization", std::string("Bearer ") + kKey},
                    {"Accept", "application/json"},
                    {"X-Brindle-Org", "acme"}}};
    std::tie(large_get, large_direct, large_check, large_exchange, inline_check) =
        std::tuple_cat(interleaved_medians_ms(
            kLargeCalls, [&] { api_get(app, large, "/api/tickets/"); },
            [&] { direct_get(direct_large, large); }, [&] { check_answer(large); },
            [&] { client_get(*client, large_request, large); },
            [&] { check_answer(inline_checked); }));
    // A fresh start on the same files asks the keyring for the vault key once, on its first call.
    AppHarness restarted(folder / "keyring" / "data", keyring);
    first_after_start = once_ms([&] { api_get(restarted, small, "/api/dashboard/"); });
  }
  {
    AppHarness app(folder / "memory" / "data");
    sign_in(app, server.url("/app"));
    in_memory = interleaved_medians_ms(kCalls, [&] { api_get(app, small, "/api/dashboard/"); })[0];
  }
  fs::remove_all(folder);
  // Every call above was one exchange with the server: none was answered from elsewhere.
  const std::size_t small_gets = 6 * kCalls + 1, large_gets = 3 * kLargeCalls;
  if (server.requests_to("/app/api/dashboard/").size() != small_gets ||
      server.requests_to("/app/api/tickets/").size() != large_gets)
    std::abort();

  std::printf("GET of one small JSON answer from a loopback server, median of %d calls\n", kCalls);
  std::printf("  direct libcurl, keep-alive:            %7.3f ms\n", direct);
  std::printf("  settings_get via dispatcher:           %7.3f ms (a command with no exchange)\n",
              settings_get);
  std::printf("  api_get via dispatcher, memory store:  %7.3f ms\n", in_memory);
  std::printf("  first api_get after a start (keyring):  %7.3f ms\n", first_after_start);
  std::printf(
      "  two wake-ups, a pool thread and back:  %7.3f ms (of an api_get made the blocking way)\n",
      round_trip);
  std::printf("  direct libcurl made on a pool thread:  %7.3f ms (a GET no window waits on)\n",
              direct_on_pool);
  std::printf("  waits of every thread per call:        %7.2f direct, %.2f api_get\n", direct_waits,
              api_get_waits);
  // The whole call against the GET, as for the large answer: settings_get costs more than what
  // api_get spends outside its exchange, so taking it off would leave less than the exchange.
  std::printf("  api_get via dispatcher, keyring:       %7.3f ms = %.2f", in_keyring,
              in_keyring / direct);
  bool within = within_goal(in_keyring / direct);
  std::printf("GET of a %.2f MB JSON answer, median of %d calls\n", large.size() / 1e6,
              kLargeCalls);
  std::printf("  direct libcurl, keep-alive:            %7.3f ms\n", large_direct);
  std::printf("  its exchange alone, on the main loop:  %7.3f ms (of the api_get)\n",
              large_exchange);
  std::printf("  the answer's check alone:              %7.3f ms (of the api_get, on the pool)\n",
              large_check);
  std::printf(
      "  the check of a %3zu KB answer:          %7.3f ms (the largest checked on the main "
      "loop)\n",
      inline_checked.size() / 1000, inline_check);
  std::printf("  api_get via dispatcher, keyring:       %7.3f ms = %.2f", large_get,
              large_get / large_direct);
  within = within_goal(large_get / large_direct) && within;
  return within ? 0 : 1;
}
