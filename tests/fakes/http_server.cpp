#include "fakes/http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <strings.h>

#include <atomic>
#include <thread>

namespace brindle::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

FakeResponse FakeResponse::json(unsigned status, std::string body) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body)};
}

struct FakeHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  mutable std::mutex mutex;
  Handler handler;
  std::vector<RecordedRequest> requests;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::jthread> connections;
  std::thread acceptor_thread;
  std::atomic<bool> stopping = false;

  void serve(tcp::socket& socket, int connection) {
    beast::flat_buffer buffer;
    beast::error_code error;
    while (!stopping) {
      http::request<http::string_body> request;
      http::read(socket, buffer, request, error);
      if (error) return;
      RecordedRequest recorded{std::string(request.method_string()), std::string(request.target()), {}, request.body(),
                               connection};
      for (const auto& field : request) recorded.headers.emplace_back(field.name_string(), field.value());
      Handler current;
      {
        std::lock_guard lock(mutex);
        requests.push_back(recorded);
        current = handler;
      }
      FakeResponse answer = current(recorded);
      if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
      if (answer.drop_connection) return;
      http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
      for (const auto& [name, value] : answer.headers) response.set(name, value);
      response.body() = answer.body;
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      http::write(socket, response, error);
      if (error || !request.keep_alive()) return;
    }
  }

  void accept_loop() {
    while (!stopping) {
      beast::error_code error;
      auto socket = std::make_shared<tcp::socket>(io);
      acceptor.accept(*socket, error);
      if (error || stopping) return;
      std::lock_guard lock(mutex);
      sockets.push_back(socket);
      connections.emplace_back([this, socket, number = static_cast<int>(sockets.size())] { serve(*socket, number); });
    }
  }
};

FakeHttpServer::FakeHttpServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->acceptor_thread = std::thread([this] { impl_->accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  impl_->stopping = true;
  // Wake the blocking accept with a connection of our own.
  beast::error_code ignored;
  tcp::socket poke(impl_->io);
  poke.connect(impl_->acceptor.local_endpoint(), ignored);
  impl_->acceptor_thread.join();
  impl_->acceptor.close(ignored);
  std::vector<std::jthread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    // Kept-alive connections end now instead of when their clients hang up.
    for (auto& socket : impl_->sockets) socket->shutdown(tcp::socket::shutdown_both, ignored);
    connections = std::move(impl_->connections);
  }
  connections.clear();  // joins
}

unsigned short FakeHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void FakeHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

}  // namespace brindle::fakes
