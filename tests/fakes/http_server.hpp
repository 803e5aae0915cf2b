#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 with a port of its own, for tests and for trying
// the application by hand: it answers each request through the handler of its method and path
// (or a fallback) and records every request it got.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brindle::fakes {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  int connection = 0;  // which connection it came on, counted from 1

  std::string header(std::string_view name) const;  // "" when absent; name ignoring case
  std::string path() const;                         // the target without its query
  std::string query() const;                        // what follows the first "?", "" when none
  // The body, and the query, read as an application/x-www-form-urlencoded form, pairs in their
  // order.
  std::vector<std::pair<std::string, std::string>> form() const;
  std::vector<std::pair<std::string, std::string>> query_form() const;
};

struct FakeResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before answering
  bool drop_connection = false;        // close without answering
  // Sends the status line, the headers (Content-Length promising the whole body) and only this
  // many bytes of the body, waits `stall`, then closes.
  std::optional<std::size_t> cut_body_at;
  std::chrono::milliseconds stall{0};

  static FakeResponse json(unsigned status, std::string body);
  static FakeResponse html(unsigned status, std::string body);
};

// What the server presents when it speaks TLS.
struct TlsIdentity {
  std::string certificate_pem;  // the server's certificate, then any intermediates
  std::string private_key_pem;
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  // Requests that no route takes go to `fallback`; without one they are answered 404.
  explicit FakeHttpServer(Handler fallback = nullptr);
  ~FakeHttpServer();

  // Answers requests with this method and path (the target without its query); a later route
  // for the same method and path replaces the earlier one.
  void route(std::string method, std::string path, Handler handler);

  unsigned short port() const;
  std::string url(std::string_view path = "") const;  // http(s)://127.0.0.1:<port><path>
  std::vector<RecordedRequest> requests() const;
  // The recorded requests with this path.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void set_handler(Handler fallback);

 protected:
  // Speaks TLS with `tls` when given.
  FakeHttpServer(Handler fallback, const std::optional<TlsIdentity>& tls);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindle::fakes
