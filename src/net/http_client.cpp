#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace brindle {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kIdleConnectionSeconds = 90;

size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Collects the headers of the last answer; each redirect's answer starts over.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
  auto& headers = *static_cast<HttpHeaders*>(out);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name(line.substr(0, colon));
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  headers.emplace_back(std::move(name), std::string(value));
  return size * count;
}

HttpFailure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::timeout;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpFailure::too_many_redirects;
    default:
      return HttpFailure::other;
  }
}

const char* http_proxy_from_upper_case(const std::string& url) {
  if (!url.starts_with("http://") || std::getenv("http_proxy")) return nullptr;
  return std::getenv("HTTP_PROXY");
}

struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

// Connections and name look-ups shared by every request, so connections are reused.
struct HttpClient::Shared {
  CURLSH* share = curl_share_init();
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* self) {
      static_cast<Shared*>(self)->locks[data].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* self) {
      static_cast<Shared*>(self)->locks[data].unlock();
    });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Shared() { curl_share_cleanup(share); }
};

std::optional<std::string_view> HttpResponse::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return value;
  }
  return std::nullopt;
}

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::build(HttpClientConfig config) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected(std::string("cannot start the HTTP client: ") + curl_easy_strerror(global));
  auto shared = std::make_unique<Shared>();
  if (!shared->share) return std::unexpected(std::string("cannot start the HTTP client"));
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(config), std::move(shared)));
}

HttpClient::HttpClient(HttpClientConfig config, std::unique_ptr<Shared> shared)
    : config_(std::move(config)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::send(const HttpRequest& request) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return std::unexpected(HttpError{HttpFailure::other, "cannot start a request"});
  CURL* curl = handle.get();
  HttpResponse response;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  CurlList headers;
  for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
  headers.add("Expect:");  // send bodies at once, never wait for a 100 Continue

  bool secure = request.url.starts_with("https://");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, config_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  // A request that began over TLS never continues in the clear; curl itself drops the
  // Authorization header when a redirect leaves the host.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);

  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    if (!request.body) curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);  // a 301/302/303 then continues as GET
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (config_.extra_root_pem) {
    // Copied by curl, which never writes to it.
    curl_blob root{const_cast<char*>(config_.extra_root_pem->data()), config_.extra_root_pem->size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &root);
  }
  // curl reads only the lower-case name for plain http; the upper-case one counts too.
  if (const char* proxy = http_proxy_from_upper_case(request.url)) curl_easy_setopt(curl, CURLOPT_PROXY, proxy);

  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    std::string message = error_text[0] ? error_text.data() : curl_easy_strerror(code);
    return std::unexpected(HttpError{failure_of(code), std::move(message)});
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

Task<HttpResult> HttpClient::fetch(asio::thread_pool& pool, HttpRequest request) const {
  // Named before it is handed on: g++ 12 relocates a closure built right in a coroutine's
  // argument list bytewise, which leaves its strings pointing at the old place.
  auto exchange = [this, request = std::move(request)] { return send(request); };
  co_return co_await run_blocking(pool, std::move(exchange));
}

}  // namespace brindle
