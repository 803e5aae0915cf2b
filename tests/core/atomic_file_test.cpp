#include "core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fakes/unprivileged_child.hpp"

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
  fs::path dir =
      fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()) + "-" +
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
  EXPECT_EQ(brindle::write_file_atomically(dir / "absent" / "work.json", "{}"),
            std::errc::no_such_file_or_directory);
}

TEST_F(AtomicFile, AFileThatMayNotBeWrittenIsLeftAlone) {
  auto path = dir / "settings.json";
  ASSERT_FALSE(brindle::write_file_atomically(path, "old\n"));
  run_where_permissions_bind(dir, [&] {
    fs::permissions(path, fs::perms::owner_read);
    EXPECT_EQ(brindle::write_file_atomically(path, "new\n"), std::errc::permission_denied);
    EXPECT_EQ(read(path), "old\n");
  });
}

TEST_F(AtomicFile, AProcessKilledWhileSavingLeavesNoTemporaryFile) {
  auto path = dir / "settings.json";
  const std::string large(8 << 20, 'x');
  for (int kill = 0; kill < 12; ++kill) {
    pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      for (;;) (void)brindle::write_file_atomically(path, large);
    }
    ::usleep(static_cast<useconds_t>(5'000 + kill * 3'000));
    ::kill(saver, SIGKILL);
    ::waitpid(saver, nullptr, 0);
  }
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path(), path);
}

}  // namespace
