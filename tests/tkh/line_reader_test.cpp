/*
 * Feeds bytes to LineSplitter in chunks of many sizes and checks that the lines do not depend on
 * where the chunks end. Lines past the limit must come out as a SkippedLine in their place,
 * without harm to those after them.
 */
#include "tkh/line_reader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using brindle::LineSplitter;
using brindle::SkippedLine;
using brindle::SplitLine;

// Takes out the complete lines after each chunk; finish() then yields what is left without a
// newline.
std::vector<SplitLine> split(std::string_view bytes, std::size_t chunk, std::size_t limit) {
  LineSplitter splitter(limit);
  std::vector<SplitLine> lines;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    splitter.feed(bytes.substr(at, chunk));
    while (auto line = splitter.next()) lines.push_back(*line);
  }
  while (auto line = splitter.finish()) lines.push_back(*line);
  return lines;
}

TEST(LineSplitter, CutsAtNewlinesWhateverTheChunks) {
  const std::string bytes = "one\r\ntwo\n\nthree\r\r\nlast";
  // Just one "\r" before the newline belongs to the line's end, so "three\r\r\n" keeps the other.
  const std::vector<SplitLine> expected = {"one", "two", "", "three\r", "last"};
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 100u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(split(bytes, chunk, 64), expected);
  }
}

TEST(LineSplitter, SkipsLinesPastTheLimitAndGoesOn) {
  constexpr std::size_t kLimit = 8;
  struct Case {
    std::string bytes;
    std::vector<SplitLine> lines;
  };
  // The limit does not count the line's end: eight characters with "\r\n" pass, nine are skipped.
  // A skipped line gives one SkippedLine however long it is.
  const Case cases[] = {
      {"12345678\n", {"12345678"}},
      {"12345678\r\n", {"12345678"}},
      {"123456789\nok\n", {SkippedLine{}, "ok"}},
      {"123456789\r\nok\n", {SkippedLine{}, "ok"}},
      {std::string(1000, 'x') + "\nok", {SkippedLine{}, "ok"}},
      {"ok\n" + std::string(1000, 'x'), {"ok", SkippedLine{}}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1u, 5u, 4096u}) {
      SCOPED_TRACE(c.bytes.substr(0, 20) + " in chunks of " + std::to_string(chunk));
      EXPECT_EQ(split(c.bytes, chunk, kLimit), c.lines);
    }
  }
}

TEST(LineSplitter, TheRealLimitIsOneMebibyte) {
  const std::string exact(brindle::kHookLineLimit, 'x');
  EXPECT_EQ(split(exact + "\n" + exact + "y\n", 64 * 1024, brindle::kHookLineLimit),
            (std::vector<SplitLine>{exact, SkippedLine{}}));
}

}  // namespace
