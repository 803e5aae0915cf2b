/*
 * Plays the server end of a local-socket conversation made of JSON lines, for tests that need a
 * scripted peer. One background thread runs an io_context, and on it accept_all() starts a serve()
 * coroutine per connection, which checks the hello, writes the scripted welcome, then passes each
 * request to answer(). Connection and agent state belongs to that thread and goes unlocked, so
 * public calls that act on connections post their work to it. The recorded lines and counters are
 * shared with the test's thread under a mutex.
 */
#include "fakes/fake_companion.hpp"

#include <openssl/rand.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/atomic_file.hpp"

namespace brindle::fakes {
namespace {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;
using ordered_json = nlohmann::ordered_json;

// Upper limit of the read buffer: a line that outgrows it makes the read fail, which ends that
// connection as a disconnect would.
constexpr std::size_t kLongestLine = 8 * 1024 * 1024;
constexpr std::string_view kSecretMark = "{secret}";

std::string fresh_secret() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char byte : bytes) {
    // Each byte becomes two digits, high half first: 0xa7 gives "a7", so the 24 bytes make a
    // secret of 48 characters.
    secret += kHex[byte >> 4];
    secret += kHex[byte & 15];
  }
  return secret;
}

// A Unix socket path must be short: the socket lives in a folder of its own under /tmp.
std::filesystem::path fresh_socket_folder() {
  // mkdtemp() replaces the six X's in place, so it needs a writable string, which afterwards holds
  // the real folder name.
  std::string pattern = "/tmp/fake-tkh-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make the socket's folder");
  return pattern;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// A member of a line the fake read; `fallback` when it is absent or of another type, which would
// otherwise throw out of the coroutine serving the connection.
std::string string_member(const nlohmann::json& object, const char* key,
                          std::string fallback = "") {
  // find() gives end() for a value that is not an object, so this is usable on any parsed value.
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

std::string frame_line(const ordered_json& frame) {
  // An indent of -1 keeps the frame on one line, and dump() escapes newlines inside strings, so
  // the added "\n" is the only one and marks the end. Invalid UTF-8 is replaced, where the default
  // handler would throw.
  return frame.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

struct FakeCompanion::Impl {
  // Declared first so that it is destroyed last: the acceptor and the sockets below are bound to
  // it.
  asio::io_context io;
  FakeCompanionScript script;
  std::filesystem::path hook_file;
  // The order of these members matters: the socket's path is built from this folder, so the folder
  // has to be initialised first.
  std::filesystem::path socket_folder = fresh_socket_folder();
  std::filesystem::path socket_path = socket_folder / "tkh.sock";
  std::string secret = fresh_secret();
  local::acceptor acceptor{io};
  std::vector<std::shared_ptr<local::socket>> welcomed;  // touched on the io thread only
  std::optional<FakeAgents> agents;                      // likewise
  bool away = false;                                     // likewise
  bool went_away = false;                                // likewise
  std::optional<std::string> late_answer;                // likewise
  // Answers to agent.new held back (new_answer_after), by conversation; likewise.
  std::map<std::string, std::pair<std::string, std::shared_ptr<local::socket>>> held_starts;

  mutable std::mutex mutex;  // guards the four below
  mutable std::condition_variable arrived;
  std::vector<std::string> hellos;
  std::vector<std::string> received;
  std::map<std::string, int> not_ready;
  std::size_t welcomed_count = 0;

  std::thread thread;

  // Runs in the constructor and again from come_back(). The secret and socket path stay the same
  // for the life of the object, while started_at is taken afresh at each write.
  void write_hook_file() {
    ordered_json hook = {{"protocol", script.protocol},
                         {"features", {"events"}},
                         {"socket", socket_path.string()},
                         {"secret", secret},
                         {"pid", script.pid.value_or(static_cast<std::uint32_t>(::getpid()))},
                         {"started_at", now_ms()}};
    std::filesystem::create_directories(hook_file.parent_path());
    // A true result from the write means failure here.
    if (write_file_atomically(hook_file, hook.dump(2)))
      throw std::runtime_error("cannot write " + hook_file.string());
  }

  std::string with_secret(std::string line) const {
    // Replaces every mark, searching from the start each time. This ends because the secret is all
    // hex digits and cannot contain a mark itself.
    for (auto at = line.find(kSecretMark); at != std::string::npos; at = line.find(kSecretMark))
      line.replace(at, kSecretMark.size(), secret);
    return line;
  }

  // Writes the whole of `bytes` before returning, so frames from different coroutines never
  // interleave on a socket. The io thread is held up meanwhile. Errors are dropped because the
  // client may have hung up already.
  static void write(local::socket& socket, const std::string& bytes) {
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(bytes), ignored);
  }

  // Callable from any thread. The bytes move into the handler, so they outlive the caller, and the
  // receivers are the connections welcomed when the handler runs, not when this is called.
  void to_welcomed(std::string bytes) {
    asio::post(io, [this, bytes = std::move(bytes)] {
      for (auto& socket : welcomed) write(*socket, bytes);
    });
  }

  // Pass the same `buffer` for every read of a connection, because a read may take in more than
  // one line. With "a\nbc" buffered, size is 2, the line is "a" and "bc" stays for the next call.
  // On an error or a hang-up the result is empty and an unfinished line is dropped.
  asio::awaitable<std::optional<std::string>> read_line(local::socket& socket,
                                                        std::string& buffer) {
    auto [error, size] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, kLongestLine), '\n',
                                        asio::as_tuple(asio::use_awaitable));
    if (error) co_return std::nullopt;
    std::string line = buffer.substr(0, size - 1);
    buffer.erase(0, size);
    co_return line;
  }

  // Parsing without exceptions turns malformed text into a discarded value, which is not an
  // object, so garbage counts as a bad hello.
  bool hello_is_good(const std::string& line) {
    auto hello = nlohmann::json::parse(line, nullptr, false);
    return hello.is_object() && string_member(hello, "t") == "hello" &&
           string_member(hello, "secret") == secret;
  }

  // How long the answer to a played method waits after it was made.
  std::chrono::milliseconds held_for(const std::string& method) const {
    if (method == "agent.new") return script.new_answer_after;
    if (method == "agent.conversations" || method == "agent.open") return script.reads_answer_after;
    return std::chrono::milliseconds(0);
  }

  // The answer line to a request, or none.
  std::optional<std::string> answer(const nlohmann::json& request,
                                    const std::shared_ptr<local::socket>& socket) {
    auto id = request.value("id", nlohmann::json());
    std::string method = string_member(request, "method");
    nlohmann::json params = request.value("params", nlohmann::json::object());
    std::string fake = params.is_object() ? string_member(params, "fake") : "";
    // Goes out ahead of this request's own answer, so the client sees answers out of order. The
    // exchange empties the slot first, so the line is sent once.
    if (late_answer) write(*socket, *std::exchange(late_answer, std::nullopt));
    ordered_json respond = {{"t", "respond"}, {"id", id}};
    // went_away limits this to the first export; later ones are answered as usual.
    if (fake.empty() && method == "agent.export" && script.away_at_export && !went_away) {
      went_away = true;
      // Only the effect of the deletion is wanted, so its answer is discarded. The export's own
      // params name the conversation.
      if (script.deleted_while_away) agents->answer("agent.delete", params);
      asio::co_spawn(io, go_away(*script.away_at_export), asio::detached);
      return std::nullopt;
    }
    if (fake.empty()) {
      auto played = agents->answer(method, params.is_object() ? params : nlohmann::json::object());
      if (!played) {
        respond["result"] = ordered_json::object();
      } else if (played->result) {
        respond["result"] = *played->result;
      } else {
        respond["error"] = played->error;
      }
      // Each step runs on its own timer, started now even if the answer is held back below, so
      // events of a conversation can reach the client before the answer that announces it.
      for (auto& step : played ? played->steps : std::vector<FakeStep>{})
        asio::co_spawn(io, run_step(std::move(step)), asio::detached);
      // The held agent.new answer is written here, before the answer to the release itself is
      // returned to serve().
      if (method == "agent.release") answer_held_start(string_member(params, "conversation"));
      if (auto held = held_for(method); held.count() > 0) {
        // Only a successful start has a conversation to be released by. A failed agent.new simply
        // waits out the delay, like the read methods.
        if (method == "agent.new" && played && played->result)
          hold_start(played->result->value("conversation", ""), frame_line(respond), socket, held);
        else
          asio::co_spawn(io, answer_later(frame_line(respond), held, socket), asio::detached);
        return std::nullopt;
      }
    } else if (fake == "echo") {
      respond["result"] = params;
    } else if (fake == "error") {
      respond["error"] = string_member(params, "error", "unknown");
    } else if (fake == "not-ready") {
      std::lock_guard lock(mutex);
      auto times = params.value("times", nlohmann::json());
      // The count is kept per method and never reset. With times = 2 the counter reads 0 and 1 for
      // two errors, then 2 gives ready, as does every later request with the same times.
      if (not_ready[method]++ < (times.is_number_integer() ? times.get<int>() : 1))
        respond["error"] = "window-not-ready: still loading";
      else
        respond["result"] = {{"ready", true}};
    } else if (fake == "never") {
      return std::nullopt;
    } else if (fake == "late") {
      respond["result"] = params;
      late_answer = frame_line(respond);
      return std::nullopt;
    } else if (fake == "event") {
      // Goes to the requesting connection alone, unlike send_event(), and ahead of the null
      // result.
      write(*socket, frame_line({{"t", "event"},
                                 {"method", string_member(params, "method")},
                                 {"payload", params.value("payload", nlohmann::json())}}));
      respond["result"] = nullptr;
    } else if (fake == "hold-reads") {
      // Changes the script itself, so the delay applies to every connection from here on.
      script.reads_answer_after = std::chrono::milliseconds(params.value("ms", 0));
      respond["result"] = nullptr;
    } else if (fake == "drop") {
      // serve() notices at its next read, which fails, and then takes the socket off the welcomed
      // list.
      socket->close();
      return std::nullopt;
    }
    return frame_line(respond);
  }

  // Closing makes the pending read in each serve() fail, so those coroutines finish by themselves.
  // Their later erase from the cleared list does nothing.
  void close_welcomed() {
    for (auto& socket : welcomed) {
      boost::system::error_code ignored;
      socket->shutdown(local::socket::shutdown_both, ignored);
      socket->close(ignored);
    }
    welcomed.clear();
  }

  // The acceptor stays open, so a dial still succeeds while away; serve() sees the flag and lets
  // the new socket go.
  void leave() {
    away = true;
    std::error_code ignored;
    std::filesystem::remove(hook_file, ignored);
    close_welcomed();
  }

  void come_back() {
    away = false;
    write_hook_file();
  }

  asio::awaitable<void> go_away(std::chrono::milliseconds for_how_long) {
    leave();
    asio::steady_timer back(io, for_how_long);
    co_await back.async_wait(asio::as_tuple(asio::use_awaitable));
    come_back();
  }

  // The step is taken by value so that it lives in the coroutine through the wait. fire() is
  // called only when the time is up, and its events go to whoever is welcomed at that moment.
  asio::awaitable<void> run_step(FakeStep step) {
    asio::steady_timer later(io, step.after);
    co_await later.async_wait(asio::as_tuple(asio::use_awaitable));
    for (const auto& event : step.fire())
      for (auto& socket : welcomed)
        write(*socket,
              frame_line({{"t", "event"}, {"method", event.method}, {"payload", event.payload}}));
  }

  // Sends the held answer to the agent.new that started `conversation`, if it is still held.
  void answer_held_start(const std::string& conversation) {
    // A release and the timer may both come for the same conversation. Whichever is first sends
    // the answer and erases the entry, and the other finds nothing.
    auto held = held_starts.find(conversation);
    if (held == held_starts.end()) return;
    write(*held->second.second, held->second.first);
    held_starts.erase(held);
  }

  // Must be on record before the timer starts, since both the timer and agent.release look the
  // answer up by conversation.
  void hold_start(const std::string& conversation, std::string line,
                  std::shared_ptr<local::socket> socket, std::chrono::milliseconds held) {
    held_starts[conversation] = {std::move(line), std::move(socket)};
    asio::co_spawn(io, answer_start_later(conversation, held), asio::detached);
  }

  asio::awaitable<void> answer_start_later(std::string conversation,
                                           std::chrono::milliseconds after) {
    asio::steady_timer later(io, after);
    co_await later.async_wait(asio::as_tuple(asio::use_awaitable));
    answer_held_start(conversation);
  }

  // Holding the shared pointer keeps the socket object alive until the delay ends, even if its
  // connection has finished; the write then fails quietly.
  asio::awaitable<void> answer_later(std::string line, std::chrono::milliseconds after,
                                     std::shared_ptr<local::socket> socket) {
    asio::steady_timer later(io, after);
    co_await later.async_wait(asio::as_tuple(asio::use_awaitable));
    write(*socket, line);
  }

  // `lines` is one of the two lists guarded by the mutex. The lock is released before notifying,
  // so a woken waiter does not block on it straight away.
  void note(std::vector<std::string>& lines, std::string line) {
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    arrived.notify_all();
  }

  asio::awaitable<void> serve(std::shared_ptr<local::socket> socket) {
    if (away) co_return;  // the socket closes without a word
    std::string buffer;
    auto hello = co_await read_line(*socket, buffer);
    if (!hello) co_return;
    note(hellos, *hello);
    if (!hello_is_good(*hello)) co_return;  // the socket closes without a word
    // Without a scripted welcome the connection is neither counted nor listed, but the loop below
    // still reads and records its lines.
    if (script.welcome) {
      asio::steady_timer consent(io, script.welcome_delay);
      co_await consent.async_wait(asio::as_tuple(asio::use_awaitable));
      // Runs on the io thread, so while it blocks no other connection, timer or posted call makes
      // progress.
      if (script.consent_after) script.consent_after();
      for (const auto& line : *script.welcome) write(*socket, with_secret(line) + "\n");
      for (const auto& event : script.events_after_welcome) write(*socket, frame_line(event));
      {
        std::lock_guard lock(mutex);
        // Counts any scripted welcome, a refusal included. The coroutine does not suspend between
        // here and joining the list, so a test that sees the count rise and then calls
        // send_event() reaches this connection, unless it closes after the welcome.
        ++welcomed_count;
      }
      if (script.close_after_welcome) co_return;  // the socket closes with this coroutine
      welcomed.push_back(socket);
    }
    while (auto line = co_await read_line(*socket, buffer)) {
      // Recorded before any check, so received() also shows malformed lines and those that are not
      // requests.
      note(received, *line);
      auto request = nlohmann::json::parse(*line, nullptr, false);
      if (!script.welcome || !request.is_object() || string_member(request, "t") != "request")
        continue;
      if (script.print_requests) {
        std::printf("%s\n", line->c_str());
        std::fflush(stdout);
      }
      if (auto reply = answer(request, socket)) write(*socket, *reply);
    }
    // Keeps later events from being written to a connection that has ended, and drops the list's
    // hold on the socket.
    std::erase(welcomed, socket);
  }

  // Each connection gets its own coroutine, so a slow consent on one does not stop others from
  // being accepted. An accept error ends the loop for good.
  asio::awaitable<void> accept_all() {
    for (;;) {
      auto socket = std::make_shared<local::socket>(io);
      auto [error] = co_await acceptor.async_accept(*socket, asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

void write_tkh_projects(const std::filesystem::path& data_folder, std::string_view text) {
  std::filesystem::create_directories(data_folder);
  if (write_file_atomically(data_folder / "projects.json", text))
    throw std::runtime_error("cannot write projects.json");
}

// The order matters. The socket listens before hook.json appears, so a client that finds the file
// can dial at once. accept_all() is queued before run(), which would return immediately with no
// work, and the thread starts last, so the setup needs no lock.
FakeCompanion::FakeCompanion(std::filesystem::path data_folder, FakeCompanionScript script)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->agents.emplace(impl_->script.agents);
  impl_->hook_file = data_folder / "hook.json";
  impl_->acceptor = local::acceptor(impl_->io, local::endpoint(impl_->socket_path.string()));
  impl_->write_hook_file();
  asio::co_spawn(impl_->io, impl_->accept_all(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// The thread has to be stopped and joined before the state its handlers use is freed. After kill()
// it is already joined, hence the check.
FakeCompanion::~FakeCompanion() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::error_code ignored;
  std::filesystem::remove(impl_->hook_file, ignored);
  std::filesystem::remove_all(impl_->socket_folder, ignored);
}

const std::filesystem::path& FakeCompanion::hook_file() const { return impl_->hook_file; }
const std::string& FakeCompanion::secret() const { return impl_->secret; }
const std::filesystem::path& FakeCompanion::socket_path() const { return impl_->socket_path; }

void FakeCompanion::send_event(const std::string& method, const ordered_json& payload) {
  impl_->to_welcomed(frame_line({{"t", "event"}, {"method", method}, {"payload", payload}}));
}

// Sent exactly as given: a caller who wants a complete line must include the newline.
void FakeCompanion::send_raw(const std::string& bytes) { impl_->to_welcomed(bytes); }

void FakeCompanion::drop_connections() {
  // The raw pointer is enough, because the destructor joins the thread before impl_ is released.
  asio::post(impl_->io, [impl = impl_.get()] { impl->close_welcomed(); });
}

void FakeCompanion::go_away() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->leave(); });
}

void FakeCompanion::come_back() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->come_back(); });
}

// Once the thread is joined, the acceptor and sockets can be touched from the caller's thread.
// Closing the acceptor does not unlink the socket file. Call this at most once, as joining a
// second time throws; events posted afterwards are never sent.
void FakeCompanion::kill() {
  impl_->io.stop();
  impl_->thread.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  for (auto& socket : impl_->welcomed) socket->close(ignored);
}

std::vector<std::string> FakeCompanion::hellos() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hellos;
}

std::vector<std::string> FakeCompanion::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// `count` is the total since construction, not the number of new lines: with three already
// received, pass 4 to wait for one more. A hello also wakes the waiter, but the condition is
// checked again and the wait goes on.
bool FakeCompanion::wait_received(std::size_t count, std::chrono::milliseconds within) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, within, [&] { return impl_->received.size() >= count; });
}

// Never goes down when connections close, so it tells how often clients have connected, not how
// many are connected now.
std::size_t FakeCompanion::welcomed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->welcomed_count;
}

}  // namespace brindle::fakes
