/*
 * Turns the bytes of a socket into lines, one for each read_line call. A line already split is
 * handed out first, and the socket is read when none is ready, so lines leave in the order they
 * came. After end of file the splitter is drained through finish, which also yields a last line
 * that had no newline.
 */
#include "tkh/line_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>

#include "core/system_error_text.hpp"
#include "core/text_cleanup.hpp"

namespace brindle {

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto newline = bytes.find('\n');
    std::string_view piece = bytes.substr(0, newline);
    // One byte more than the limit may still be a carriage return that goes.
    if (!overlong_ && partial_.size() + piece.size() > limit_ + 1) {
      // From here the rest of the line is dropped piece by piece until its newline, which resets
      // the flag.
      overlong_ = true;
      partial_.clear();
      partial_.shrink_to_fit();
    }
    if (!overlong_) partial_.append(piece);
    if (newline == std::string_view::npos) return;
    complete_line(true);
    bytes.remove_prefix(newline + 1);
  }
}

void LineSplitter::complete_line(bool ended_by_newline) {
  if (ended_by_newline && partial_.ends_with('\r')) partial_.pop_back();
  // With a limit of 4, "abcd\r" has shed its carriage return and passes, while "abcde" got past
  // feed with the same 5 bytes and is skipped here.
  if (overlong_ || partial_.size() > limit_) {
    ready_.emplace_back(SkippedLine{});
  } else {
    ready_.emplace_back(std::move(partial_));
  }
  partial_.clear();
  overlong_ = false;
}

std::optional<SplitLine> LineSplitter::next() {
  if (ready_.empty()) return std::nullopt;
  SplitLine line = std::move(ready_.front());
  ready_.pop_front();
  return line;
}

std::optional<SplitLine> LineSplitter::finish() {
  // An overlong line has an empty partial_, so the flag must be tested too.
  if (!partial_.empty() || overlong_) complete_line(false);
  return next();
}

LineReader::LineReader(std::shared_ptr<HookSocket> socket, std::size_t limit)
    : socket_(std::move(socket)), lines_(limit), chunk_(kChunk) {}

Task<ReadLine> LineReader::read_line() {
  for (;;) {
    auto line = ended_ ? lines_.finish() : lines_.next();
    if (line) {
      if (auto* skipped = std::get_if<SkippedLine>(&*line)) co_return *skipped;
      auto& text = std::get<std::string>(*line);
      if (!is_valid_utf8(text)) co_return StreamEnd{"stream did not contain valid UTF-8"};
      co_return std::move(text);
    }
    if (ended_) co_return StreamEnd{};
    auto [error, read] = co_await socket_->async_read_some(asio::buffer(chunk_),
                                                           asio::as_tuple(asio::use_awaitable));
    // Fed before the error is looked at, so bytes that arrive together with it still reach the
    // splitter.
    lines_.feed(std::string_view(chunk_.data(), read));
    if (error == asio::error::eof) {
      ended_ = true;
    } else if (error) {
      co_return StreamEnd{system_error_text(error)};
    }
  }
}

}  // namespace brindle
