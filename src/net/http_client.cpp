#include "net/http_client.hpp"

#include <curl/curl.h>

#include <boost/url/grammar/ci_string.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "net/secure_address.hpp"

namespace brindle {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kIdleConnectionSeconds = 90;
// Large answers (a project's tickets run to megabytes) arrive in a quarter of the reads and
// wake-ups of curl's 16 KiB default.
constexpr long kReadBufferBytes = 64L * 1024;

size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A body's announced length is room made ahead, up to this much: the announcement is the
// server's word, not a fact.
constexpr std::size_t kMaxRoomAhead = 64u << 20;

// What has arrived of an answer: its headers, its body, and the status once its status line is
// in (an interim 1xx answer does not count).
struct Arriving {
  HttpHeaders& headers;
  std::string& body;
  long status = 0;
};

// Room past the body for the few bytes that wrap an answer on its way to the page, so that a
// large one is wrapped where it lies rather than copied.
constexpr std::size_t kWrappingRoom = 64;

// Makes room for the body it announces, so a large one is not moved as it grows.
void make_room(std::string& body, std::string_view content_length) {
  std::size_t length = 0;
  auto [end, error] =
      std::from_chars(content_length.data(), content_length.data() + content_length.size(), length);
  if (error == std::errc{} && end == content_length.data() + content_length.size())
    body.reserve(std::min(length, kMaxRoomAhead) + kWrappingRoom);
}

long status_of(std::string_view status_line) {
  auto space = status_line.find(' ');
  long status = 0;
  if (space != std::string_view::npos)
    std::from_chars(status_line.data() + space + 1, status_line.data() + status_line.size(),
                    status);
  return status;
}

size_t collect_header(char* data, size_t size, size_t count, void* out) {
  auto& arriving = *static_cast<Arriving*>(out);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    arriving.headers.clear();
    if (long status = status_of(line); status >= 200) arriving.status = status;
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name(line.substr(0, colon));
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  if (name == "content-length") make_room(arriving.body, value);
  arriving.headers.emplace_back(std::move(name), std::string(value));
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
    default:
      return HttpFailure::other;
  }
}

// This computer is never reached through a proxy. For plain http curl reads only the
// lower-case http_proxy; the upper-case name counts too.
void choose_proxy(CURL* curl, const UrlOrigin& origin) {
  if (is_loopback_host(origin.host)) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    return;
  }
  if (origin.scheme != "http" || std::getenv("http_proxy")) return;
  if (const char* proxy = std::getenv("HTTP_PROXY")) curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
}

// Whether the environment names a proxy that libcurl or choose_proxy would use. Without one no
// request goes through a proxy, and its address need not be read to choose.
bool names_a_proxy() {
  return std::ranges::any_of(std::array{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                        "all_proxy", "ALL_PROXY"},
                             [](const char* name) { return std::getenv(name) != nullptr; });
}

void set_method_and_body(CURL* curl, const HttpRequest& request) {
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "POST") {
    // A body makes curl's request a POST; this keeps every other method, GET included.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// libcurl sends a request again on a new connection when a reused one dies before any answer;
// the service may well have acted on it already. A fresh connection is never tried twice.
void never_resend(CURL* curl, const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD")
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request a redirect asks for, made as browsers make it: a 303, and a 301 or 302 after a
// POST, go on as a GET without body; the others repeat the request at the new address.
HttpRequest redirected(const HttpRequest& from, long status, std::string location) {
  HttpRequest next = from;
  next.url = std::move(location);
  if ((status == 303 && from.method != "HEAD") ||
      ((status == 301 || status == 302) && from.method == "POST")) {
    next.method = "GET";
    next.body.reset();
  }
  return next;
}

// The request to send next; none when the redirect is not followed and so is the answer.
std::expected<std::optional<HttpRequest>, HttpError> follow(const HttpRequest& from, long status,
                                                            std::string location) {
  auto here = url_origin(from.url);
  auto there = url_origin(location);
  if (!here || !there) return std::nullopt;
  bool allowed = there->scheme == "https" || (there->scheme == "http" && here->scheme == "http");
  if (!allowed) {
    return std::unexpected(
        HttpError{HttpFailure::other,
                  "a redirect from " + here->scheme + " to " + there->scheme + " is not followed"});
  }
  HttpRequest next = redirected(from, status, std::move(location));
  if (*here != *there) {
    if (from.stay_on_host || next.body) return std::nullopt;
    std::erase_if(next.headers, [](const auto& header) {
      return boost::urls::grammar::ci_is_equal(header.first, "authorization");
    });
  }
  return next;
}

struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Connections and name look-ups shared by every request, so connections are reused; and the
// handles of finished requests, so the next one is not set up from nothing. libcurl and its TLS
// library start with the first request rather than with the program: a window that sends none,
// as the sign-in screen, never holds their tables.
struct HttpClient::Shared {
  std::once_flag started;
  CURLSH* share = nullptr;  // made by start()
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;  // guards idle
  std::vector<EasyHandle> idle;

  // A handle with every option at its default, for one request at a time; none when libcurl
  // cannot start.
  EasyHandle take_handle() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        EasyHandle handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    std::call_once(started, [this] { start(); });
    if (!share) return {nullptr, curl_easy_cleanup};
    return {curl_easy_init(), curl_easy_cleanup};
  }
  void give_back(EasyHandle handle) {
    // Drops every option, so no idle handle points into a finished request.
    curl_easy_reset(handle.get());
    std::lock_guard lock(idle_mutex);
    idle.push_back(std::move(handle));
  }

  void start() {
    // Once for the process; safe on any thread, as this libcurl says of its global start.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return;
    share = curl_share_init();
    if (!share) return;
    curl_share_setopt(
        share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* self) {
          static_cast<Shared*>(self)->locks[data].lock();
        });
    curl_share_setopt(
        share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* self) {
          static_cast<Shared*>(self)->locks[data].unlock();
        });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Shared() {
    idle.clear();  // before the share they use
    if (share) curl_share_cleanup(share);
  }
};

// Lends a handle of the shared ones for the life of one request.
class HttpClient::LentHandle {
 public:
  explicit LentHandle(Shared& shared) : shared_(shared), handle_(shared.take_handle()) {}
  LentHandle(const LentHandle&) = delete;
  LentHandle& operator=(const LentHandle&) = delete;
  ~LentHandle() {
    if (handle_) shared_.give_back(std::move(handle_));
  }
  CURL* get() const { return handle_.get(); }

 private:
  Shared& shared_;
  EasyHandle handle_;
};

std::optional<std::string_view> HttpResponse::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return value;
  }
  return std::nullopt;
}

std::shared_ptr<HttpClient> HttpClient::build(HttpClientConfig config) {
  auto shared = std::make_unique<Shared>();
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(config), std::move(shared)));
}

HttpClient::HttpClient(HttpClientConfig config, std::unique_ptr<Shared> shared)
    : config_(std::move(config)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

struct HttpClient::Hop {
  HttpResponse response;
  // Where a redirect leads, resolved against the request's address.
  std::optional<std::string> location;
};

HttpResult with_lost_body_empty(HttpResult result) {
  if (result || result.error().status == 0) return result;
  return HttpResponse{.status = result.error().status};
}

bool is_header_value(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return c == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

std::expected<HttpClient::Hop, HttpError> HttpClient::send_once(
    const HttpRequest& request, std::chrono::steady_clock::time_point deadline) const {
  LentHandle handle(*shared_);
  if (!handle.get())
    return std::unexpected(HttpError{HttpFailure::other, "cannot start a request"});
  CURL* curl = handle.get();
  Hop hop;
  Arriving arriving{hop.response.headers, hop.response.body};
  std::array<char, CURL_ERROR_SIZE> error_text{};
  CurlList headers;
  for (const auto& [name, value] : request.headers) {
    if (!is_header_value(name) || !is_header_value(value)) {
      return std::unexpected(HttpError{HttpFailure::other, "header " + name + " cannot be sent"});
    }
    headers.add(name + ": " + value);
  }
  headers.add("Expect:");  // send bodies at once, never wait for a 100 Continue
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, config_.user_agent.c_str());
  // What the redirects before left of the limit, at least a millisecond: 0 would mean none.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop.response.body);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReadBufferBytes);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &arriving);
  set_method_and_body(curl, request);
  never_resend(curl, request);
  if (config_.extra_root_pem) {
    // Copied by curl, which never writes to it.
    curl_blob root{const_cast<char*>(config_.extra_root_pem->data()),
                   config_.extra_root_pem->size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &root);
  }
  if (!names_a_proxy()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // and curl need not look for one either
  } else if (auto origin = url_origin(request.url)) {
    choose_proxy(curl, *origin);
  }

  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    std::string message = error_text[0] ? error_text.data() : curl_easy_strerror(code);
    return std::unexpected(HttpError{failure_of(code), std::move(message), arriving.status});
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop.response.status);
  char* location = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    hop.location = location;
  return hop;
}

// Redirects are followed here rather than by curl, which would send a body again to wherever
// a 307 or 308 points.
HttpResult HttpClient::send(const HttpRequest& request) const {
  const auto deadline = std::chrono::steady_clock::now() + config_.timeout;
  HttpRequest current = request;
  for (long redirects = 0;; ++redirects) {
    auto hop = send_once(current, deadline);
    if (!hop) return std::unexpected(std::move(hop.error()));
    if (!hop->location || !is_redirect(hop->response.status)) return std::move(hop->response);
    if (redirects == kMaxRedirects) {
      return std::unexpected(
          HttpError{HttpFailure::too_many_redirects,
                    "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed",
                    hop->response.status});
    }
    auto next = follow(current, hop->response.status, *std::move(hop->location));
    if (!next) {
      // The service did answer; only its redirect is refused.
      next.error().status = hop->response.status;
      return std::unexpected(std::move(next.error()));
    }
    if (!*next) return std::move(hop->response);
    current = **std::move(next);
  }
}

}  // namespace brindle
