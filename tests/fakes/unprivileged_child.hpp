#pragma once
// Runs a test body where file permissions bind: as it is for an ordinary user, and in a forked
// child that drops to the unprivileged user "nobody" when the tests run as root (as CI does).
// The child's failed expectations are printed by GoogleTest and fail the test.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

inline void run_where_permissions_bind(const std::filesystem::path& folder,
                                       const std::function<void()>& body) {
  if (::geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      (void)::chown(entry.path().c_str(), kNobody, kNobody);
    bool dropped = ::chown(folder.c_str(), kNobody, kNobody) == 0 && ::setgid(kNobody) == 0 &&
                   ::setuid(kNobody) == 0;
    if (!dropped) ::_exit(2);
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged child did not finish";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged child failed (2: could not drop root)";
}
