#pragma once
// An HTTP exchange as a task: it runs on the blocking pool, so no runtime worker waits on the
// network.

#include "core/runtime.hpp"
#include "net/http_client.hpp"

namespace brindle {

Task<HttpResult> fetch(const HttpClient& http, asio::thread_pool& pool, HttpRequest request);

}  // namespace brindle
