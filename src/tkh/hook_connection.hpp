#pragma once
// One live connection to TKH: what its welcome said, the outgoing frame queue, the requests
// waiting for their answers, and the two tasks that own the socket once the handshake is done.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/runtime.hpp"
#include "tkh/hook_frame.hpp"
#include "tkh/line_reader.hpp"

namespace brindle {

class HookConnection;

// What a connection tells the bridge: TKH shows its consent dialog, an event frame came, or the
// connection ended (once), naming which: a newer one may already stand in its place.
struct WaitingConsent {};
struct ConnectionClosed {
  std::shared_ptr<const HookConnection> connection;
};
using HookEvent = std::variant<WaitingConsent, EventFrame, ConnectionClosed>;
using HookEventCallback = std::function<void(HookEvent)>;

// Frame texts on their way to the writer, without their newlines.
using FrameQueue =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// Where the answer to one request arrives, once.
class AnswerSlot {
 public:
  explicit AnswerSlot(const asio::any_io_executor& executor) : channel_(executor, 1) {}
  void give(HookAnswer answer);
  // Nothing will arrive any more.
  void drop();
  // The answer; none when the slot was dropped without one.
  Task<std::optional<HookAnswer>> wait();

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code, HookAnswer)> channel_;
};

class HookConnection {
 public:
  // Frames queued and not yet written; a request beyond them fails instead of piling up.
  static constexpr std::size_t kQueuedFrames = 256;

  HookConnection(const asio::any_io_executor& executor, HelloFrame welcome);
  HookConnection(const HookConnection&) = delete;
  HookConnection& operator=(const HookConnection&) = delete;
  // Closes the queue, which ends the writer; drops every slot still waiting.
  ~HookConnection();

  const std::string& client() const { return welcome_.client; }
  const std::vector<std::string>& features() const { return welcome_.features; }
  std::uint32_t protocol() const { return welcome_.protocol; }
  bool is_open() const { return open_.load(); }
  std::shared_ptr<FrameQueue> queue() const { return queue_; }

  struct Pending {
    std::uint64_t id;
    std::shared_ptr<AnswerSlot> answer;
  };
  // Why a frame was not queued: the socket has ended (or its writer), or TKH is not reading.
  enum class NotQueued { Closed, Full };
  // Numbers the request, registers its slot and queues its frame.
  std::expected<Pending, NotQueued> send_request(std::string_view method,
                                                 const nlohmann::json& params);
  // The request's waiter gave up: a late answer is dropped.
  void forget(std::uint64_t id);

  // Returns once the reader has seen the socket end and reported it, at once when it already has.
  Task<void> wait_ended();

  // The reader's side: hands an answer to its request (dropped when nobody waits for that id),
  // and winds the connection down when the socket ends.
  void deliver(RespondFrame respond);
  void end();

 private:
  HelloFrame welcome_;
  std::shared_ptr<FrameQueue> queue_;
  std::atomic<bool> open_{true};
  std::atomic<std::uint64_t> counter_{0};
  std::mutex mutex_;  // guards pending_
  std::map<std::uint64_t, std::shared_ptr<AnswerSlot>> pending_;
  // Closed once, at the end: every wait on it returns, now and later.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> ended_;
  asio::any_io_executor executor_;
};

// Reads TKH's lines until the socket ends, the hook secret hidden in each: answers to their
// requests, events to `on_event`, the rest dropped; then reports ConnectionClosed and ends the
// connection.
Task<void> hook_reader(LineReader lines, std::shared_ptr<HookConnection> connection,
                       std::string secret, HookEventCallback on_event);

// Writes the queued frames, each whole with its newline, until the queue closes or a write fails.
Task<void> hook_writer(std::shared_ptr<FrameQueue> queue, std::shared_ptr<HookSocket> socket);

}  // namespace brindle
