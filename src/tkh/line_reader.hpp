#pragma once
// TKH's lines as they arrive on its socket: split at newlines, a carriage return before the
// newline removed, and a line longer than the limit skipped without ever being held whole.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/local/stream_protocol.hpp>

#include "core/runtime.hpp"

namespace brindle {

using HookSocket = asio::local::stream_protocol::socket;

// The longest line that is parsed: 1 MiB.
inline constexpr std::size_t kHookLineLimit = 1024 * 1024;

// A line that was longer than the limit, thrown away while it was read.
struct SkippedLine {
  bool operator==(const SkippedLine&) const = default;
};
using SplitLine = std::variant<std::string, SkippedLine>;

// Cuts a byte stream into lines; holds at most the limit and a carriage return of a line that is
// still open, plus the complete lines of the bytes last fed.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t limit = kHookLineLimit) : limit_(limit) {}

  void feed(std::string_view bytes);
  // The next complete line, if any.
  std::optional<SplitLine> next();
  // At the end of the stream: the unfinished last part as a line, if there is one.
  std::optional<SplitLine> finish();

 private:
  void complete_line(bool ended_by_newline);

  std::size_t limit_;
  std::string partial_;
  bool overlong_ = false;
  std::deque<SplitLine> ready_;
};

// The stream ended (no cause) or failed (the cause, for the handshake's message).
struct StreamEnd {
  std::optional<std::string> failure;
  bool operator==(const StreamEnd&) const = default;
};
using ReadLine = std::variant<std::string, SkippedLine, StreamEnd>;

// The one reader of TKH's socket: the handshake reads through it, then the reader task takes it
// over with whatever it has buffered.
class LineReader {
 public:
  static constexpr std::size_t kChunk = 64 * 1024;

  explicit LineReader(std::shared_ptr<HookSocket> socket, std::size_t limit = kHookLineLimit);

  // A line that is not UTF-8 fails the stream.
  Task<ReadLine> read_line();

 private:
  std::shared_ptr<HookSocket> socket_;
  LineSplitter lines_;
  std::vector<char> chunk_;
  bool ended_ = false;
};

}  // namespace brindle
