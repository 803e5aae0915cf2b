/*
 * Pairs requests with their answers by number over one socket. A request registers a slot in the
 * pending map and then queues its frame, which the writer task puts on the socket. The reader task
 * parses what comes back and delivers each answer by taking its slot out of the map and filling
 * it. When the stream ends, the reader reports that first and then ends the connection, which
 * answers everyone still waiting with an error and refuses later requests.
 */
#include "tkh/hook_connection.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

namespace brindle {
namespace {

constexpr std::string_view kClosedAnswer = "disconnected: TKH closed the connection";

}  // namespace

// The channel holds one answer, so an answer given before anyone waits is kept for the wait. The
// send never blocks, and one that finds the channel full or closed is discarded.
void AnswerSlot::give(HookAnswer answer) {
  channel_.try_send(boost::system::error_code{}, std::move(answer));
}

void AnswerSlot::drop() { channel_.close(); }

Task<std::optional<HookAnswer>> AnswerSlot::wait() {
  auto [error, answer] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::nullopt;
  co_return std::move(answer);
}

HookConnection::HookConnection(const asio::any_io_executor& executor, HelloFrame welcome)
    : welcome_(std::move(welcome)),
      queue_(std::make_shared<FrameQueue>(executor, kQueuedFrames)),
      ended_(executor),
      executor_(executor) {}

HookConnection::~HookConnection() {
  queue_->close();
  for (auto& [id, slot] : pending_) slot->drop();
}

std::expected<HookConnection::Pending, HookConnection::NotQueued> HookConnection::send_request(
    std::string_view method, const nlohmann::json& params) {
  // The old count plus one makes the first id 1 and the next 2, and the atomic step keeps
  // concurrent callers from sharing a number. The slot is registered before the frame is queued,
  // since a quick answer would otherwise find no one.
  Pending pending{counter_.fetch_add(1) + 1, std::make_shared<AnswerSlot>(executor_)};
  {
    // Under the lock that `end` drains with, so that no slot is left that nobody will answer.
    std::lock_guard lock(mutex_);
    if (!open_.load()) return std::unexpected(NotQueued::Closed);
    pending_.emplace(pending.id, pending.answer);
  }
  // The send fails at once when the queue is full or closed, and only then is the queue asked
  // which it was. The slot is taken back, as no answer can come for a frame that was never queued;
  // its number is not used again.
  if (!queue_->try_send(boost::system::error_code{}, request_frame(pending.id, method, params))) {
    forget(pending.id);
    return std::unexpected(queue_->is_open() ? NotQueued::Full : NotQueued::Closed);
  }
  return pending;
}

void HookConnection::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  pending_.erase(id);
}

Task<void> HookConnection::wait_ended() {
  // Nothing is ever sent on this channel, so the wait returns when the channel is closed or the
  // wait itself is cancelled; the tuple form keeps either from throwing.
  co_await ended_.async_receive(asio::as_tuple(asio::use_awaitable));
}

void HookConnection::deliver(RespondFrame respond) {
  std::shared_ptr<AnswerSlot> slot;
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(respond.id);
    if (found == pending_.end()) return;
    slot = std::move(found->second);
    // Removed under the lock, so that a slot is handed out once: a second answer with id 7 finds
    // no entry and is dropped.
    pending_.erase(found);
  }
  slot->give(std::move(respond.result));
}

void HookConnection::end() {
  std::map<std::uint64_t, std::shared_ptr<AnswerSlot>> waiting;
  {
    std::lock_guard lock(mutex_);
    open_.store(false);
    // A request that registered before this swap is answered below; one that takes the lock later
    // sees the connection closed.
    waiting.swap(pending_);
  }
  for (auto& [id, slot] : waiting) slot->give(std::unexpected(std::string(kClosedAnswer)));
  ended_.close();
}

Task<void> hook_reader(LineReader lines, std::shared_ptr<HookConnection> connection,
                       std::string secret, HookEventCallback on_event) {
  for (;;) {
    ReadLine line = co_await lines.read_line();
    if (std::holds_alternative<StreamEnd>(line)) break;
    auto* text = std::get_if<std::string>(&line);
    if (!text) continue;  // longer than the limit
    auto frame = parse_frame(*text);
    if (!frame) continue;
    // Done before the frame is handed on, so that neither a request's waiter nor the event
    // callback sees the secret.
    hide_secret(*frame, secret);
    if (auto* respond = std::get_if<RespondFrame>(&*frame)) {
      connection->deliver(std::move(*respond));
    } else if (auto* event = std::get_if<EventFrame>(&*frame)) {
      on_event(std::move(*event));
    }
  }
  // Reported before the end is given: whoever waits for the end then finds the bridge told of it,
  // and no wake-up of that report reaches the bridge's next wait late.
  on_event(ConnectionClosed{connection});
  connection->end();
}

Task<void> hook_writer(std::shared_ptr<FrameQueue> queue, std::shared_ptr<HookSocket> socket) {
  for (;;) {
    auto [closed, frame] = co_await queue->async_receive(asio::as_tuple(asio::use_awaitable));
    if (closed) break;
    // Two buffers in one write spare a copy of the frame; the length 1 leaves out the literal's
    // terminating zero byte.
    std::array<asio::const_buffer, 2> line{asio::buffer(frame), asio::buffer("\n", 1)};
    auto [failed, written] =
        co_await asio::async_write(*socket, line, asio::as_tuple(asio::use_awaitable));
    if (failed) break;
  }
  // Later frames fail when they are queued.
  queue->close();
}

}  // namespace brindle
