#include "tkh/hook_dial.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/system_error_text.hpp"

namespace brindle {
namespace {

using DialResult = std::expected<std::shared_ptr<HookSocket>, HookError>;

HookError not_open(std::error_code cause) {
  return hook_error(HookErrorKind::Disconnected,
                    "TKH's pipe is not open (" + system_error_text(cause) + ")");
}

std::error_code errno_code() { return {errno, std::system_category()}; }

// The socket file itself, not what a link would lead to.
std::expected<void, HookError> check_socket_file(const std::string& path) {
  // A relative path would be taken from this application's working folder, not TKH's.
  if (!path.starts_with('/'))
    return std::unexpected(hook_error(HookErrorKind::Failed,
                                      "hook.json's socket " + path + " is not an absolute path"));
  if (path.size() >= sizeof(sockaddr_un::sun_path) || path.find('\0') != std::string::npos)
    return std::unexpected(not_open(std::make_error_code(std::errc::filename_too_long)));
  struct stat file {};
  if (::lstat(path.c_str(), &file) != 0) return std::unexpected(not_open(errno_code()));
  if (!S_ISSOCK(file.st_mode))
    return std::unexpected(
        hook_error(HookErrorKind::Failed, "hook.json's socket " + path + " is not a socket"));
  if (file.st_uid != ::geteuid())
    return std::unexpected(hook_error(HookErrorKind::Failed,
                                      "hook.json's socket " + path + " belongs to another user"));
  return {};
}

std::expected<void, HookError> check_peer(HookSocket& socket, std::uint32_t pid) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return std::unexpected(not_open(errno_code()));
  if (peer.uid != ::geteuid())
    return std::unexpected(
        hook_error(HookErrorKind::Failed, "TKH's socket is served by another user"));
  if (pid != 0 && static_cast<std::uint32_t>(peer.pid) != pid)
    return std::unexpected(hook_error(
        HookErrorKind::Failed, "TKH's socket is served by process " + std::to_string(peer.pid) +
                                   ", not by the process hook.json names (" + std::to_string(pid) +
                                   ")"));
  return {};
}

// A full listen queue. A refusal is no busy socket: nobody listens there any more (TKH ended and
// left its socket file behind).
bool is_busy(const std::error_code& error) {
  return error == std::errc::resource_unavailable_try_again;
}

// One connect by hand: a full listen queue answers a non-blocking connect with EAGAIN, which
// Asio's own connect would take for "in progress" and then report as connected.
Task<std::error_code> connect_once(HookSocket& socket,
                                   const asio::local::stream_protocol::endpoint& endpoint) {
  boost::system::error_code failed;
  socket.open(endpoint.protocol(), failed);
  if (!failed) socket.native_non_blocking(true, failed);
  if (failed) co_return failed;
  if (::connect(socket.native_handle(), endpoint.data(), endpoint.size()) == 0)
    co_return std::error_code();
  if (errno != EINPROGRESS) co_return errno_code();
  auto [waited] =
      co_await socket.async_wait(HookSocket::wait_write, asio::as_tuple(asio::use_awaitable));
  if (waited) co_return waited;
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
    co_return errno_code();
  co_return std::error_code(error, std::system_category());
}

}  // namespace

Task<DialResult> dial_hook_socket(const std::string& path, std::uint32_t pid,
                                  const HookTimings& timings) {
  if (auto checked = check_socket_file(path); !checked) co_return std::unexpected(checked.error());
  auto executor = co_await asio::this_coro::executor;
  // The reader and the writer use the socket at the same time: one strand keeps their calls apart.
  auto socket = std::make_shared<HookSocket>(asio::make_strand(executor));
  asio::local::stream_protocol::endpoint endpoint(path);
  asio::steady_timer pause(executor);
  for (int tries = 1;; ++tries) {
    auto error = co_await connect_once(*socket, endpoint);
    if (!error) break;
    socket->close();
    if (!is_busy(error)) co_return std::unexpected(not_open(error));
    pause.expires_after(timings.busy_pause);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    if (tries >= timings.busy_tries)
      co_return std::unexpected(hook_error(HookErrorKind::Disconnected, "TKH's pipe stayed busy"));
  }
  if (auto checked = check_peer(*socket, pid); !checked) co_return std::unexpected(checked.error());
  co_return socket;
}

}  // namespace brindle
