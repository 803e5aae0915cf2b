#include "core/http_fetch.hpp"

namespace brindle {

Task<HttpResult> fetch(const HttpClient& http, asio::thread_pool& pool, HttpRequest request) {
  // Named before it is handed on: g++ 12 relocates a closure built right in a coroutine's
  // argument list bytewise, which leaves its strings pointing at the old place.
  auto exchange = [&http, request = std::move(request)] { return http.send(request); };
  co_return co_await run_blocking(pool, std::move(exchange));
}

}  // namespace brindle
