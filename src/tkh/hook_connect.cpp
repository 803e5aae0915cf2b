#include "tkh/hook_connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "core/system_error_text.hpp"
#include "tkh/hook_dial.hpp"

namespace brindle {
namespace {

using namespace asio::experimental::awaitable_operators;
using ConnectResult = std::expected<void, HookError>;

// What the handshake read: a frame (or why the line is none), or the end of the stream. Kept in
// a struct: the awaitable operators would flatten a variant into their own result.
struct HandshakeLine {
  std::variant<std::expected<HookFrame, std::string>, StreamEnd> read;
};

// The next line that is not of a type this side does not know, the secret hidden in it; lines
// past the limit are skipped as the reader skips them.
Task<HandshakeLine> read_handshake_line(LineReader& lines, const std::string& secret) {
  for (;;) {
    ReadLine line = co_await lines.read_line();
    if (auto* end = std::get_if<StreamEnd>(&line)) co_return HandshakeLine{*end};
    auto* text = std::get_if<std::string>(&line);
    if (!text) continue;
    auto frame = parse_frame(*text);
    if (frame && std::holds_alternative<OtherFrame>(*frame)) continue;
    if (frame) hide_secret(*frame, secret);
    co_return HandshakeLine{std::move(frame)};
  }
}

// Ends when TKH's user has had all the time there is: after the first wait, TKH is taken to show
// its consent dialog.
Task<void> consent_deadline(const HookTimings& timings, const HookEventCallback& on_event) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timings.welcome_wait);
  auto [cancelled] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (cancelled) co_return;
  on_event(WaitingConsent{});
  timer.expires_after(timings.consent_wait);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The welcome, or why the handshake failed.
std::expected<HelloFrame, HookError> judge_welcome(HandshakeLine line) {
  using enum HookErrorKind;
  if (auto* end = std::get_if<StreamEnd>(&line.read)) {
    if (end->failure)
      return std::unexpected(hook_error(Disconnected, "TKH hung up: " + *end->failure));
    return std::unexpected(hook_error(
        Disconnected,
        "TKH closed the connection without a word (a stale hook.json, or the wrong secret)"));
  }
  auto& frame = std::get<0>(line.read);
  if (!frame)
    return std::unexpected(hook_error(Failed, "TKH's welcome was unreadable: " + frame.error()));
  if (auto* refusal = std::get_if<ErrorFrame>(&*frame)) {
    if (refusal->error == "not-allowed")
      return std::unexpected(hook_error(
          NotAllowed,
          "TKH did not allow Brindlewick Desktop (denied, or revoked in TKH's Settings)"));
    return std::unexpected(hook_error(Failed, "TKH refused the connection: " + refusal->error));
  }
  auto* hello = std::get_if<HelloFrame>(&*frame);
  if (!hello)
    return std::unexpected(hook_error(
        Failed, "TKH answered the hello with something else: " + describe_frame(*frame)));
  if (hello->protocol != kHookProtocol)
    return std::unexpected(hook_error(
        Failed,
        "TKH speaks hook protocol " + std::to_string(hello->protocol) + "; this app speaks 1"));
  return std::move(*hello);
}

// Hello, welcome, and the two tasks; the socket is open and checked.
Task<ConnectResult> handshake(const std::shared_ptr<HookState>& hook,
                              std::shared_ptr<HookSocket> socket, const std::string& secret) {
  HookEventCallback on_event = [weak = std::weak_ptr<HookState>(hook)](HookEvent event) {
    on_hook_event(weak, std::move(event));
  };
  std::string hello = hello_line(secret);
  auto [write_failed, written] =
      co_await asio::async_write(*socket, asio::buffer(hello), asio::as_tuple(asio::use_awaitable));
  if (write_failed)
    co_return std::unexpected(hook_error(
        HookErrorKind::Disconnected, "could not write to TKH: " + system_error_text(write_failed)));

  LineReader lines(socket);
  auto first =
      co_await (read_handshake_line(lines, secret) || consent_deadline(hook->timings(), on_event));
  if (first.index() == 1)
    co_return std::unexpected(
        hook_error(HookErrorKind::NotAllowed, "TKH did not answer the consent dialog in time"));
  auto welcome = judge_welcome(std::get<0>(std::move(first)));
  if (!welcome) co_return std::unexpected(welcome.error());

  auto connection = std::make_shared<HookConnection>(hook->executor(), *std::move(welcome));
  // Stored before the reader starts: a TKH that hangs up at once then ends this very connection.
  hook->store_connection(connection);
  hook->emit_status(HookStatusKind::Connected);
  auto strand = socket->get_executor();
  asio::co_spawn(strand, hook_writer(connection->queue(), socket), asio::detached);
  asio::co_spawn(strand, hook_reader(std::move(lines), std::move(connection), secret, on_event),
                 asio::detached);
  co_return ConnectResult{};
}

// A failure before the socket was open leaves not-found with its message.
ConnectResult not_found(HookState& hook, HookError error) {
  hook.emit_status(HookStatusKind::NotFound, error.message);
  return std::unexpected(std::move(error));
}

// One attempt, under `connect_lock` and without a live connection.
Task<ConnectResult> dial_and_greet(const std::shared_ptr<HookState>& hook) {
  using enum HookErrorKind;
  auto read = read_hook_file(hook->hook_file());
  if (!read && std::holds_alternative<NoHookFile>(read.error())) {
    hook->set_hook_info(std::nullopt);
    // A launch is waiting for TKH to write hook.json.
    if (hook->status() != HookStatusKind::Starting) hook->emit_status(HookStatusKind::NotFound);
    co_return std::unexpected(hook_error(Disconnected, "TKH is not running (no hook.json)"));
  }
  if (!read) co_return not_found(*hook, hook_error(Failed, std::get<std::string>(read.error())));
  HookFile file = *std::move(read);
  hook->set_hook_info(file);

  if (file.protocol != kHookProtocol)
    co_return not_found(
        *hook, hook_error(Failed, "TKH offers hook protocol " + std::to_string(file.protocol) +
                                      "; this app speaks 1. Update the older of "
                                      "the two."));
  hook->emit_status(HookStatusKind::Connecting);
  auto address = hook_address(file);
  auto* socket_path = std::get_if<SocketAddress>(&*address);
  if (!socket_path)
    co_return not_found(*hook, hook_error(Failed, "hook.json names a Windows pipe on Linux"));

  auto socket = co_await dial_hook_socket(socket_path->path, file.pid, hook->timings());
  if (!socket) co_return not_found(*hook, socket.error());

  auto connected = co_await handshake(hook, *std::move(socket), file.secret);
  if (!connected) {
    auto status = connected.error().kind == NotAllowed ? HookStatusKind::NotAllowed
                                                       : HookStatusKind::Disconnected;
    hook->emit_status(status, connected.error().message);
  }
  co_return connected;
}

// Counted whatever comes of it, so that the supervision loop can tell that an attempt ended.
Task<ConnectResult> counted_attempt(const std::shared_ptr<HookState>& hook) {
  hook->forget_ended_connection();
  auto outcome = co_await dial_and_greet(hook);
  hook->count_attempt_ended();
  co_return outcome;
}

// Under `connect_lock`.
Task<ConnectResult> attempt_unless_connected(const std::shared_ptr<HookState>& hook) {
  if (hook->connection()) co_return ConnectResult{};
  co_return co_await counted_attempt(hook);
}

}  // namespace

Task<ConnectResult> hook_connect(std::shared_ptr<HookState> hook) {
  auto attempt = co_await hook->connect_lock().lock();
  co_return co_await attempt_unless_connected(hook);
}

Task<ConnectResult> hook_connect_and_wake(std::shared_ptr<HookState> hook) {
  auto attempt = co_await hook->connect_lock().lock();
  auto outcome = co_await attempt_unless_connected(hook);
  hook->wake_signal().wake();
  co_return outcome;
}

Task<bool> supervised_connect(std::shared_ptr<HookState> hook, std::uint64_t& judged) {
  auto attempt = co_await hook->connect_lock().lock();
  if (!hook->connection() && hook->attempts_ended() == judged) co_await counted_attempt(hook);
  judged = hook->attempts_ended();
  co_return hook->wake_signal().take();
}

}  // namespace brindle
