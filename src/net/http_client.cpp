#include "net/http_client.hpp"

#include <curl/curl.h>
#include <glib-unix.h>

#include <boost/url/grammar/ci_string.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>

#include "net/secure_address.hpp"
#include "platform/glib_handle.hpp"

namespace brindle {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kCannotStart = "cannot start a request";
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
using MultiHandle = Handle<CURLM, curl_multi_cleanup>;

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
    if (!ready()) return {nullptr, curl_easy_cleanup};
    return {curl_easy_init(), curl_easy_cleanup};
  }
  // Starts libcurl with the first request; false when it cannot start.
  bool ready() {
    std::call_once(started, [this] { start(); });
    return share != nullptr;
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

// One hop's handle with every option set, and what the hop gathers as it runs. Both ways of
// sending set their handles here, so that they differ in nothing but who waits.
class HttpClient::Transfer {
 public:
  explicit Transfer(Shared& shared) : handle_(shared) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Fails for a handle that cannot start or a header that cannot be sent.
  std::expected<void, HttpError> prepare(const HttpClient& client, const HttpRequest& request,
                                         std::chrono::steady_clock::time_point deadline);
  CURL* curl() const { return handle_.get(); }
  // The hop once curl ended it with `code`.
  std::expected<Hop, HttpError> finish(CURLcode code);

 private:
  LentHandle handle_;
  Hop hop_;
  Arriving arriving_{hop_.response.headers, hop_.response.body};
  std::array<char, CURL_ERROR_SIZE> error_text_{};
  CurlList headers_;
};

std::expected<void, HttpError> HttpClient::Transfer::prepare(
    const HttpClient& client, const HttpRequest& request,
    std::chrono::steady_clock::time_point deadline) {
  CURL* curl = handle_.get();
  if (!curl) return std::unexpected(HttpError{HttpFailure::other, kCannotStart});
  for (const auto& [name, value] : request.headers) {
    if (!is_header_value(name) || !is_header_value(value)) {
      return std::unexpected(HttpError{HttpFailure::other, "header " + name + " cannot be sent"});
    }
    headers_.add(name + ": " + value);
  }
  headers_.add("Expect:");  // send bodies at once, never wait for a 100 Continue
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const HttpClientConfig& config = client.config_;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, client.shared_->share);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text_.data());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, config.user_agent.c_str());
  // What the redirects before left of the limit, at least a millisecond: 0 would mean none.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop_.response.body);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReadBufferBytes);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &arriving_);
  set_method_and_body(curl, request);
  never_resend(curl, request);
  if (config.extra_root_pem) {
    // Copied by curl, which never writes to it.
    curl_blob root{const_cast<char*>(config.extra_root_pem->data()), config.extra_root_pem->size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &root);
  }
  if (!names_a_proxy()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // and curl need not look for one either
  } else if (auto origin = url_origin(request.url)) {
    choose_proxy(curl, *origin);
  }
  return {};
}

std::expected<HttpClient::Hop, HttpError> HttpClient::Transfer::finish(CURLcode code) {
  if (code != CURLE_OK) {
    std::string message = error_text_[0] ? error_text_.data() : curl_easy_strerror(code);
    return std::unexpected(HttpError{failure_of(code), std::move(message), arriving_.status});
  }
  CURL* curl = handle_.get();
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop_.response.status);
  char* location = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    hop_.location = location;
  return std::move(hop_);
}

std::expected<HttpClient::Hop, HttpError> HttpClient::send_once(
    const HttpRequest& request, std::chrono::steady_clock::time_point deadline) const {
  Transfer transfer(*shared_);
  if (auto prepared = transfer.prepare(*this, request, deadline); !prepared)
    return std::unexpected(std::move(prepared.error()));
  return transfer.finish(curl_easy_perform(transfer.curl()));
}

// Redirects are followed here rather than by curl, which would send a body again to wherever
// a 307 or 308 points.
HttpClient::Step HttpClient::after_hop(const HttpRequest& request,
                                       std::expected<Hop, HttpError> hop, long redirects) {
  if (!hop) return HttpResult(std::unexpected(std::move(hop.error())));
  if (!hop->location || !is_redirect(hop->response.status))
    return HttpResult(std::move(hop->response));
  if (redirects == kMaxRedirects) {
    return HttpResult(std::unexpected(
        HttpError{HttpFailure::too_many_redirects,
                  "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed",
                  hop->response.status}));
  }
  auto next = follow(request, hop->response.status, *std::move(hop->location));
  if (!next) {
    // The service did answer; only its redirect is refused.
    next.error().status = hop->response.status;
    return HttpResult(std::unexpected(std::move(next.error())));
  }
  if (!*next) return HttpResult(std::move(hop->response));
  return **std::move(next);
}

HttpResult HttpClient::send(const HttpRequest& request) const {
  const auto deadline = std::chrono::steady_clock::now() + config_.timeout;
  HttpRequest current = request;
  for (long redirects = 0;; ++redirects) {
    auto step = after_hop(current, send_once(current, deadline), redirects);
    if (auto* result = std::get_if<HttpResult>(&step)) return std::move(*result);
    current = std::get<HttpRequest>(std::move(step));
  }
}

// The exchanges in flight on the main loop: one multi handle whose sockets and timer are
// sources of the default main context, so that the loop wakes for them as for any event.
class HttpClient::MainLoop {
 public:
  explicit MainLoop(const HttpClient& client) : client_(client), multi_(curl_multi_init()) {
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
  }
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;
  ~MainLoop() {
    for (const auto& [curl, exchange] : in_flight_) curl_multi_remove_handle(multi_.get(), curl);
    in_flight_.clear();  // gives the handles back before the multi handle goes
    // Its end calls back no more into what is gone by then.
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, nullptr);
    watches_.clear();
    timer_.reset();
  }

  void send(HttpRequest request, HttpDone done) {
    auto deadline = std::chrono::steady_clock::now() + client_.config_.timeout;
    start(std::make_unique<Exchange>(std::move(request), deadline, std::move(done)));
  }

 private:
  struct Exchange {
    Exchange(HttpRequest request, std::chrono::steady_clock::time_point deadline, HttpDone done)
        : request(std::move(request)), deadline(deadline), done(std::move(done)) {}
    HttpRequest request;  // of the hop in flight
    std::chrono::steady_clock::time_point deadline;
    HttpDone done;
    long redirects = 0;
    std::unique_ptr<Transfer> transfer;
  };

  void start(std::unique_ptr<Exchange> exchange) {
    exchange->transfer = std::make_unique<Transfer>(*client_.shared_);
    auto prepared = exchange->transfer->prepare(client_, exchange->request, exchange->deadline);
    if (!prepared) return exchange->done(std::unexpected(std::move(prepared.error())));
    CURL* curl = exchange->transfer->curl();
    // curl asks for a time-out at once, whose source then starts the transfer.
    if (curl_multi_add_handle(multi_.get(), curl) != CURLM_OK)
      return exchange->done(std::unexpected(HttpError{HttpFailure::other, kCannotStart}));
    in_flight_.emplace(curl, std::move(exchange));
  }

  // Takes the next step of every exchange whose hop ended.
  void take_ended() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* curl = message->easy_handle;
      CURLcode code = message->data.result;
      auto ended = in_flight_.extract(curl);
      curl_multi_remove_handle(multi_.get(), curl);
      auto exchange = std::move(ended.mapped());
      auto hop = exchange->transfer->finish(code);
      exchange->transfer.reset();
      auto step = after_hop(exchange->request, std::move(hop), exchange->redirects);
      if (auto* result = std::get_if<HttpResult>(&step)) {
        exchange->done(std::move(*result));
        continue;
      }
      exchange->request = std::get<HttpRequest>(std::move(step));
      ++exchange->redirects;
      start(std::move(exchange));
    }
  }

  void act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_.get(), socket, events, &running);
    take_ended();
  }

  static int on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto& loop = *static_cast<MainLoop*>(self);
    if (what == CURL_POLL_REMOVE) {
      loop.watches_.erase(socket);
    } else {
      loop.watches_.insert_or_assign(socket, loop.watch(socket, what));
    }
    return 0;
  }

  AttachedSource watch(curl_socket_t socket, int what) {
    int condition = G_IO_HUP | G_IO_ERR;
    if (what & CURL_POLL_IN) condition |= G_IO_IN;
    if (what & CURL_POLL_OUT) condition |= G_IO_OUT;
    AttachedSource source(g_unix_fd_source_new(socket, static_cast<GIOCondition>(condition)));
    g_source_set_callback(source.get(), G_SOURCE_FUNC(on_ready), this, nullptr);
    g_source_attach(source.get(), nullptr);
    return source;
  }

  static gboolean on_ready(int socket, GIOCondition condition, gpointer self) {
    int events = 0;
    if (condition & (G_IO_IN | G_IO_HUP)) events |= CURL_CSELECT_IN;
    if (condition & G_IO_OUT) events |= CURL_CSELECT_OUT;
    if (condition & G_IO_ERR) events |= CURL_CSELECT_ERR;
    static_cast<MainLoop*>(self)->act(socket, events);
    return G_SOURCE_CONTINUE;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self) {
    auto& loop = *static_cast<MainLoop*>(self);
    loop.timer_.reset();
    if (timeout_ms < 0) return 0;
    loop.timer_ = AttachedSource(g_timeout_source_new(static_cast<guint>(timeout_ms)));
    g_source_set_callback(
        loop.timer_.get(),
        [](gpointer self) -> gboolean {
          auto& loop = *static_cast<MainLoop*>(self);
          loop.timer_.reset();  // the loop holds the source while it runs
          loop.act(CURL_SOCKET_TIMEOUT, 0);
          return G_SOURCE_REMOVE;
        },
        &loop, nullptr);
    g_source_attach(loop.timer_.get(), nullptr);
    return 0;
  }

  const HttpClient& client_;
  MultiHandle multi_;
  std::map<curl_socket_t, AttachedSource> watches_;
  AttachedSource timer_;
  std::map<CURL*, std::unique_ptr<Exchange>> in_flight_;
};

HttpClient::~HttpClient() = default;

void HttpClient::send_on_main_loop(HttpRequest request, HttpDone done) const {
  if (!main_loop_) {
    if (!shared_->ready())
      return done(std::unexpected(HttpError{HttpFailure::other, kCannotStart}));
    main_loop_ = std::make_unique<MainLoop>(*this);
  }
  main_loop_->send(std::move(request), std::move(done));
}

}  // namespace brindle
