#pragma once
// An HTTP exchange as a task: it runs on the blocking pool, so no runtime worker waits on the
// network. The caller goes on on the pool thread that made the exchange (what follows is reading
// the answer), sparing the hop back to a worker; an await after that resumes on the caller's own
// executor as usual.

#include "core/runtime.hpp"
#include "net/http_client.hpp"

namespace brindle {

Task<HttpResult> fetch(const HttpClient& http, asio::thread_pool& pool, HttpRequest request);

}  // namespace brindle
