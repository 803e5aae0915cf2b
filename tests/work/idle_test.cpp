/*
 * Checks how idle milliseconds become whole seconds, and what the probe tells with and without an
 * X server. The probe follows the DISPLAY variable of the process, so the test that overwrites it
 * must put it back for later tests.
 */
#include "work/idle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brindle {
namespace {

TEST(IdleStatus, CountsWholeSecondsAndDropsTheRest) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0}, {999, 0}, {1000, 1}, {1999, 1}, {4'294'967'295u, 4'294'967}};
  // The largest 32-bit value, 4294967295 ms, gives 4294967 s, with the last 295 ms dropped.
  for (auto [ms, seconds] : cases)
    EXPECT_EQ(idle_status_of(ms), (IdleStatus{seconds, "x11"})) << ms;
  EXPECT_EQ(idle_status_json(kNoIdleStatus).dump(), R"({"seconds":null,"method":"none"})");
  EXPECT_EQ(idle_status_json({12, "x11"}).dump(), R"({"seconds":12,"method":"x11"})");
}

// The tests run under a virtual X server (scripts/with-session.sh), whose screen saver
// extension tells the idle time.
TEST(IdleProbe, ReadsTheXServersIdleTime) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display; run under scripts/with-session.sh";
  IdleStatus status = idle_probe();
  EXPECT_EQ(status.method, "x11");
  ASSERT_TRUE(status.seconds);
  EXPECT_LT(*status.seconds, 24u * 3600u);
}

TEST(IdleProbe, WithoutAnXDisplayTellsNothing) {
  const char* display = std::getenv("DISPLAY");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  std::optional<std::string> kept = display ? std::optional<std::string>(display) : std::nullopt;
  ::setenv("DISPLAY", ":nowhere", 1);
  EXPECT_EQ(idle_probe(), kNoIdleStatus);
  ::unsetenv("DISPLAY");
  EXPECT_EQ(idle_probe(), kNoIdleStatus);
  if (kept) ::setenv("DISPLAY", kept->c_str(), 1);
}

}  // namespace
}  // namespace brindle
