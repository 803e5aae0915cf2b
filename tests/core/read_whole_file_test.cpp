/*
 * Puts files of several kinds in a temporary folder and checks that read_outside_file returns a
 * regular file whole up to its limit and gives a system error for the rest.
 */
#include "core/read_whole_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/system_error_text.hpp"
#include "core/temp_folder_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using brindle::read_outside_file;

class ReadOutsideFile : public TempFolderTest {};

TEST_F(ReadOutsideFile, ReadsOnlyARegularFileUpToTheLimit) {
  write_bytes(dir / "small", "[core]\n");
  write_bytes(dir / "at-limit", std::string(brindle::kOutsideFileLimit, 'x'));
  write_bytes(dir / "huge", "");
  fs::resize_file(dir / "huge", 300 * brindle::kOutsideFileLimit);  // sparse: takes no room
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link leads to a device that never ends, so the kind must be judged on the target, not on
  // the link.
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");

  EXPECT_EQ(read_outside_file(dir / "small"), "[core]\n");
  EXPECT_EQ(read_outside_file(dir / "at-limit")->size(), brindle::kOutsideFileLimit);
  const std::pair<const char*, std::string> refused[] = {
      {"huge", "File too large (os error 27)"},
      {"fifo", "not a regular file"},
      {"zero", "not a regular file"},
      {"folder", "Is a directory (os error 21)"},
      {"missing", "No such file or directory (os error 2)"},
  };
  for (const auto& [name, cause] : refused) {
    auto read = read_outside_file(dir / name);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(brindle::system_error_text(read.error()), cause) << name;
  }
}

TEST_F(ReadOutsideFile, AFileThatTellsNoSizeIsStillCutAtTheLimit) {
  // The kernel's files report a size of 0 whatever they hold.
  auto read = read_outside_file("/proc/self/maps", 16);
  // With a reported size of 0 the limit of 16 can only be enforced by counting the bytes as they
  // are read.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), std::errc::file_too_large);
}

}  // namespace
