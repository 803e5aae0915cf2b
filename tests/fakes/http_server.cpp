/*
 * Runs a real HTTP or HTTPS server on the loopback address, so that tests can exercise a client
 * over sockets. One thread accepts connections and each connection gets its own thread, which
 * reads a request, records it, picks the handler for its method and path or else the fallback, and
 * sends the answer. An answer can also be delayed, dropped or cut short to imitate a failing
 * network. Handlers, records and connections are shared under one mutex, and the destructor stops
 * and joins the threads in a fixed order.
 */
#include "fakes/http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse_query.hpp>

#include <strings.h>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <sstream>
#include <thread>

namespace brindle::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The sizes are compared first because strncasecmp would otherwise accept a mere prefix. The
    // first match wins, and an absent header reads the same as an empty one.
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0)
      return value;
  }
  return {};
}

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::query() const {
  auto mark = target.find('?');
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

namespace {

// Decodes percent escapes and takes "+" as a space, as HTML forms write it: "a=x+y%21" gives the
// pair a and "x y!". Text that does not parse gives no pairs.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto parsed = boost::urls::parse_query(text);
  if (!parsed) return pairs;
  boost::urls::encoding_opts plus_is_space;
  plus_is_space.space_as_plus = true;
  for (auto param : *parsed)
    pairs.emplace_back(param.key.decode(plus_is_space), param.value.decode(plus_is_space));
  return pairs;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> RecordedRequest::form() const {
  return form_pairs(body);
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::query_form() const {
  return form_pairs(query());
}

FakeResponse FakeResponse::json(unsigned status, std::string body) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body)};
}

FakeResponse FakeResponse::html(unsigned status, std::string body) {
  return {status, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}

struct FakeHttpServer::Impl {
  asio::io_context io;
  // Port 0 lets the system choose a free port, so servers in parallel tests do not collide. The
  // socket listens once this is built, before any thread accepts.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  mutable std::mutex mutex;
  Handler fallback;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<RecordedRequest> requests;
  // Kept until the server ends, so that the destructor can shut down connections still in use; the
  // count also numbers them.
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::jthread> connections;
  std::thread acceptor_thread;
  std::atomic<bool> stopping = false;
  std::condition_variable stopped;  // ends a delay or a stall early: the server is going

  // A delay or a stall: as long as asked, or until the server stops, which a test never waits
  // for. A test can thus ask for one far longer than any time-out it outlasts.
  void pause(std::chrono::milliseconds length) {
    // The wait releases the mutex, so other connections go on being served during a delay.
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, length, [&] { return stopping.load(); });
  }

  std::optional<asio::ssl::context> tls;

  void serve(tcp::socket& socket, int connection) {
    if (!tls) return exchange(socket, socket, connection);
    asio::ssl::stream<tcp::socket&> secure(socket, *tls);
    beast::error_code error;
    secure.handshake(asio::ssl::stream_base::server, error);
    // The raw socket goes along with the TLS stream because dropping a connection acts on the
    // socket itself. A failed handshake leaves no recorded request.
    if (!error) exchange(secure, socket, connection);
  }

  template <class Stream>
  void send_cut_short(Stream& stream, tcp::socket& socket,
                      const http::response<http::string_body>& response, std::size_t body_bytes,
                      std::chrono::milliseconds stall) {
    std::ostringstream whole;
    whole << response;
    std::string bytes = whole.str();
    // Keeps the headers, the blank line and `body_bytes` of the body. Content-Length still names
    // the full size: a body of 10 cut at 4 promises 10 bytes and sends 4. `body_bytes` must not
    // exceed the body, or resize would pad it with zero bytes.
    bytes.resize(bytes.find("\r\n\r\n") + 4 + body_bytes);
    beast::error_code error;
    asio::write(stream, asio::buffer(bytes), error);
    pause(stall);
    // Closes the socket under any TLS stream without a TLS goodbye, so the client sees a broken
    // connection.
    socket.shutdown(tcp::socket::shutdown_both, error);
    socket.close(error);
  }

  // Answers requests on `stream` until the client or the server ends the connection.
  template <class Stream>
  void exchange(Stream& stream, tcp::socket& socket, int connection) {
    // Lives across the loop because a read may take in bytes of the next request, which the next
    // round needs.
    beast::flat_buffer buffer;
    beast::error_code error;
    while (!stopping) {
      http::request<http::string_body> request;
      http::read(stream, buffer, request, error);
      if (error) return;
      RecordedRequest recorded{std::string(request.method_string()),
                               std::string(request.target()),
                               {},
                               request.body(),
                               connection};
      for (const auto& field : request)
        recorded.headers.emplace_back(field.name_string(), field.value());
      Handler current;
      {
        std::lock_guard lock(mutex);
        // Recorded before the handler runs, so a client that has its answer can count on
        // requests() listing the call.
        requests.push_back(recorded);
        auto route = routes.find({recorded.method, recorded.path()});
        // The handler is copied under the lock and called outside it, so it may be slow or call
        // back into the server without a deadlock.
        current = route != routes.end() ? route->second : fallback;
      }
      FakeResponse answer = current
                                ? current(recorded)
                                : FakeResponse{404, {{"Content-Type", "text/plain"}}, "no route"};
      if (answer.delay.count() > 0) pause(answer.delay);
      if (answer.drop_connection) {
        socket.shutdown(tcp::socket::shutdown_both, error);
        socket.close(error);
        return;
      }
      http::response<http::string_body> response{static_cast<http::status>(answer.status),
                                                 request.version()};
      for (const auto& [name, value] : answer.headers) response.set(name, value);
      response.body() = std::move(answer.body);
      response.keep_alive(request.keep_alive());
      // Works out Content-Length from the body, so it must follow the line that sets the body.
      response.prepare_payload();
      if (answer.cut_body_at)
        return send_cut_short(stream, socket, response, *answer.cut_body_at, answer.stall);
      http::write(stream, response, error);
      if (error || !request.keep_alive()) return;
    }
  }

  void accept_loop() {
    while (!stopping) {
      beast::error_code error;
      auto socket = std::make_shared<tcp::socket>(io);
      acceptor.accept(*socket, error);
      // The destructor's own connection also ends up here, with `stopping` already set, and is not
      // served.
      if (error || stopping) return;
      std::lock_guard lock(mutex);
      sockets.push_back(socket);
      // The thread shares ownership of the socket. Its number is taken under the lock, right after
      // the push, so connections count from 1 without gaps.
      connections.emplace_back(
          [this, socket, number = static_cast<int>(sockets.size())] { serve(*socket, number); });
    }
  }
};

FakeHttpServer::FakeHttpServer(Handler fallback)
    : FakeHttpServer(std::move(fallback), std::nullopt) {}

FakeHttpServer::FakeHttpServer(Handler fallback, const std::optional<TlsIdentity>& tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->fallback = std::move(fallback);
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->certificate_pem));
    impl_->tls->use_private_key(asio::buffer(tls->private_key_pem), asio::ssl::context::pem);
  }
  // Started last, once the handler and TLS are set, since the new thread reads them.
  impl_->acceptor_thread = std::thread([this] { impl_->accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    // Set under the mutex so that a pause() between its check and its wait cannot miss the
    // notification.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  // Wake the blocking accept with a connection of our own.
  beast::error_code ignored;
  tcp::socket poke(impl_->io);
  poke.connect(impl_->acceptor.local_endpoint(), ignored);
  // After this join no new connection can be added, so the list taken below is complete.
  impl_->acceptor_thread.join();
  impl_->acceptor.close(ignored);
  std::vector<std::jthread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    // Kept-alive connections end now instead of when their clients hang up.
    for (auto& socket : impl_->sockets) socket->shutdown(tcp::socket::shutdown_both, ignored);
    // Moved out so that the joins happen without the mutex, which connection threads may still
    // need to finish.
    connections = std::move(impl_->connections);
  }
  connections.clear();  // joins
}

unsigned short FakeHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeHttpServer::url(std::string_view path) const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) +
         std::string(path);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> FakeHttpServer::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests()) {
    // Compares without the query, so "/a?x=1" counts as a request to "/a".
    if (request.path() == path) matching.push_back(std::move(request));
  }
  return matching;
}

void FakeHttpServer::set_handler(Handler fallback) {
  std::lock_guard lock(impl_->mutex);
  // Holds for requests that arrive later; one already being answered keeps the handler it copied.
  impl_->fallback = std::move(fallback);
}

void FakeHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // A second handler for the same method and path replaces the first.
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

}  // namespace brindle::fakes
