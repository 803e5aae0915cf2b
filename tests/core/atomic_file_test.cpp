/*
 * Exercises the file writers against a real folder: a save that replaces a file as a whole, the
 * removal of what an interrupted save leaves, and an append that takes only regular files. The
 * writers return an error code that is false on success, which is why a good write is asserted
 * with ASSERT_FALSE. Failures are produced for real, with permissions, a killed child process and
 * a FIFO.
 */
#include "core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "core/system_error_text.hpp"
#include "fakes/unprivileged_child.hpp"

namespace fs = std::filesystem;

namespace {

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, just as
// an empty file does.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a folder named after the process id and the test, so test processes running side
// by side do not share files. It is made before the test and removed with its contents after it.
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
  // The second text is shorter on purpose: writing over the old file without truncating it would
  // leave the tail of the first version behind.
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
  // Root is not bound by permission bits, so the body runs through a helper that makes them count.
  // Renaming over a file needs write permission on its folder and not on the file, so a plain
  // temporary and rename would replace even a read-only file.
  run_where_permissions_bind(dir, [&] {
    fs::permissions(path, fs::perms::owner_read);
    EXPECT_EQ(brindle::write_file_atomically(path, "new\n"), std::errc::permission_denied);
    EXPECT_EQ(read(path), "old\n");
  });
}

TEST_F(AtomicFile, AProcessKilledWhileSavingLeavesNoTemporaryFileOnceTheNextStartTidies) {
  auto path = dir / "settings.json";
  const std::string large(8 << 20, 'x');
  // Twelve rounds kill the saver after 5 ms, 8 ms and so on up to 38 ms, so that the kills land at
  // different points of a save. The 8 MiB content makes each save long enough to be hit.
  for (int kill = 0; kill < 12; ++kill) {
    pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      // The child never leaves this loop, so it cannot return into the test framework and run the
      // remaining tests a second time.
      for (;;) (void)brindle::write_file_atomically(path, large);
    }
    ::usleep(static_cast<useconds_t>(5'000 + kill * 3'000));
    ::kill(saver, SIGKILL);
    ::waitpid(saver, nullptr, 0);
  }
  // A kill in the instant between naming the temporary and the rename leaves it, as the next
  // start finds it: it removes such leftovers first.
  brindle::remove_stale_temporaries(path);
  // An early kill may come before even the first save is complete, so an empty folder passes too;
  // only an entry other than the file itself fails.
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path(), path);
}

TEST_F(AtomicFile, AppendsToTheEndOfAFileItCreatesWhenMissing) {
  ASSERT_FALSE(brindle::append_durably(dir / "work.journal", "one\n"));
  ASSERT_FALSE(brindle::append_durably(dir / "work.journal", "two\n"));
  EXPECT_EQ(read(dir / "work.journal"), "one\ntwo\n");
}

// A FIFO or a folder in the file's place takes no bytes, and a FIFO that nothing reads does not
// hold the append; should it wait, the test opens a reader so that it ends, and fails.
TEST_F(AtomicFile, AppendsOnlyToARegularFileWithoutWaitingForAFifosReader) {
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  // Runs the append on a thread of its own and waits at most 10 seconds for it. Giving up alone
  // would not end the test, because the future from std::async waits for its thread when
  // destroyed. Opening the FIFO for reading releases a writer stuck in open, and with O_NONBLOCK
  // that open itself returns at once.
  auto append_in_bounded_time = [&](const fs::path& path) {
    auto appending =
        std::async(std::launch::async, [&] { return brindle::append_durably(path, "line\n"); });
    if (appending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the append waits on " << path.filename();
      int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      auto error = appending.get();
      ::close(reader);
      return error;
    }
    return appending.get();
  };

  EXPECT_TRUE(append_in_bounded_time(fifo)) << "a FIFO without a reader is refused";
  EXPECT_EQ(brindle::system_error_text(append_in_bounded_time(dir / "folder")),
            "Is a directory (os error 21)");

  // With a reader present a FIFO can be opened for writing, so the refusal now has to come from
  // looking at the kind of file.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(brindle::system_error_text(append_in_bounded_time(fifo)), "not a regular file");
  char taken[16];
  // 0 means that no writer is left and -1 that there is nothing to read; either way no byte of the
  // line went into the FIFO.
  EXPECT_LE(::read(reader, taken, sizeof taken), 0) << "the reader got the line";
  ::close(reader);
}

}  // namespace
