#pragma once
// The one HTTP client of the process (backlog, identity and approvals services), on libcurl.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brindle {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent in this order
  std::optional<std::string> body;
  // Redirects to another host are not followed: the redirect is the answer. A request with a
  // body never follows one there in any case.
  bool stay_on_host = false;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final answer; names lower-case
  std::string body;

  std::optional<std::string_view> header(std::string_view lower_case_name) const;
};

enum class HttpFailure { connect, timeout, too_many_redirects, other };

struct HttpError {
  HttpFailure kind = HttpFailure::other;
  std::string message;
  // The answer's status when the failure came after its status line (a body cut short, a
  // time-out while it was read); 0 when no answer came.
  long status = 0;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// Where an exchange made on the main loop ends.
using HttpDone = std::function<void(HttpResult)>;

// A failure that came after the status line as the answer it was, its body counted as empty: a
// body that breaks off takes nothing of the answer's meaning. The failure stays only when no
// answer came.
HttpResult with_lost_body_empty(HttpResult result);

// Visible ASCII, spaces and tabs only: a line break would end the header and start another.
bool is_header_value(std::string_view text);

struct HttpClientConfig {
  std::string user_agent;
  std::chrono::milliseconds timeout{30'000};  // the whole request, connect to last body byte
  // Tests only, so that a fake service can speak TLS: one more certificate authority (PEM) for
  // https requests. The product never sets it. It takes the place of libcurl's CA bundle file;
  // libcurl's CA directory (/etc/ssl/certs on Debian) still counts.
  std::optional<std::string> extra_root_pem;
};

class HttpClient {
 public:
  static std::shared_ptr<HttpClient> build(HttpClientConfig config);
  ~HttpClient();

  const HttpClientConfig& config() const { return config_; }

  // Blocks the calling thread for the whole exchange, redirects included (at most 10; never
  // from https to http; credentials never to another host). A request other than GET and HEAD
  // goes out at most once for each address it is sent to: a connection lost before its answer
  // is a failure, never a silent second try.
  HttpResult send(const HttpRequest& request) const;
  // The same exchange made without blocking: watched by the default GLib main context, whose
  // loop must run on the calling thread (it owns the context), and ended by `done` there, at
  // once when the request cannot start. What is still in flight when the client goes is dropped
  // unanswered.
  void send_on_main_loop(HttpRequest request, HttpDone done) const;

 private:
  struct Shared;
  class LentHandle;
  class Transfer;
  class MainLoop;
  explicit HttpClient(HttpClientConfig config, std::unique_ptr<Shared> shared);
  struct Hop;
  // What a hop comes to: the result of the whole send, or the request to send next.
  using Step = std::variant<HttpResult, HttpRequest>;
  static Step after_hop(const HttpRequest& request, std::expected<Hop, HttpError> hop,
                        long redirects);
  std::expected<Hop, HttpError> send_once(const HttpRequest& request,
                                          std::chrono::steady_clock::time_point deadline) const;
  HttpClientConfig config_;
  std::unique_ptr<Shared> shared_;
  // Made by the first send on the main loop, and used only there.
  mutable std::unique_ptr<MainLoop> main_loop_;
};

}  // namespace brindle
