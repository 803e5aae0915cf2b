#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 with a port of its own, for tests: it answers each
// request through a handler and records every request it got.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brindle::fakes {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  int connection = 0;  // which connection it came on, counted from 1

  std::string header(std::string_view name) const;  // "" when absent; name ignoring case
};

struct FakeResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before answering
  bool drop_connection = false;         // close without answering

  static FakeResponse json(unsigned status, std::string body);
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();

  unsigned short port() const;
  std::string url(std::string_view path = "") const;  // http://127.0.0.1:<port><path>
  std::vector<RecordedRequest> requests() const;
  void set_handler(Handler handler);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindle::fakes
