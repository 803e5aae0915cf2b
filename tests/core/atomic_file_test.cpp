#include "core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AtomicFile : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
  auto path = dir / "settings.json";
  ASSERT_FALSE(brindle::write_file_atomically(path, "a much longer first version\n"));
  ASSERT_FALSE(brindle::write_file_atomically(path, "short\n"));
  EXPECT_EQ(read(path), "short\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(AtomicFile, MissingFolderIsTheSystemsError) {
  EXPECT_EQ(brindle::write_file_atomically(dir / "absent" / "work.json", "{}"), std::errc::no_such_file_or_directory);
}

TEST_F(AtomicFile, AFileThatMayNotBeWrittenIsLeftAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  auto path = dir / "settings.json";
  ASSERT_FALSE(brindle::write_file_atomically(path, "old\n"));
  fs::permissions(path, fs::perms::owner_read);
  EXPECT_EQ(brindle::write_file_atomically(path, "new\n"), std::errc::permission_denied);
  EXPECT_EQ(read(path), "old\n");
}

}  // namespace
