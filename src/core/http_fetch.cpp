#include "core/http_fetch.hpp"

namespace brindle {

Task<HttpResult> fetch(const HttpClient& http, asio::thread_pool& pool, HttpRequest request) {
  if (pool.get_executor().running_in_this_thread()) co_return http.send(request);
  // Named before it is handed on: g++ 12 relocates a closure built right in a coroutine's
  // argument list bytewise, which leaves its strings pointing at the old place.
  auto exchange = [&http, request = std::move(request)] { return http.send(request); };
  // The caller goes on on the pool thread that made the exchange, where checking the answer
  // costs no further hop; its next wait brings it back to its own executor.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(HttpResult)>(
      [&pool](auto resume, auto exchange) {
        asio::post(pool, [resume = std::move(resume), exchange = std::move(exchange)]() mutable {
          std::move(resume)(exchange());
        });
      },
      asio::use_awaitable, std::move(exchange));
}

}  // namespace brindle
