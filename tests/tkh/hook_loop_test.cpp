#include "tkh/hook_loop.hpp"

#include <gtest/gtest.h>

#include "hook_fixture.hpp"

namespace brindle::testing {
namespace {

class HookLoop : public HookFixture {
 protected:
  void start_loop() { runtime.spawn(hook_loop(hook)); }
  bool connected() {
    return eventually([&] { return hook->status() == HookStatusKind::Connected; });
  }
};

TEST_F(HookLoop, FindsTkhOnceItRunsAndConnectsAgainAfterTheConnectionEnds) {
  start_loop();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(sink.events().empty());  // not running: nothing changed
  auto fake = start_fake();
  ASSERT_TRUE(connected());
  fake->drop_connections();
  ASSERT_TRUE(eventually([&] { return fake->welcomed() == 2; }));
  ASSERT_TRUE(connected());
}

TEST_F(HookLoop, AfterARefusalWaitsForAWakeUpWithAStatusThatAllowsAnAttempt) {
  auto fake = start_fake({.welcome = fakes::refusal_welcome()});
  start_loop();
  ASSERT_TRUE(eventually([&] { return hook->status() == HookStatusKind::NotAllowed; }));
  // Woken while still not-allowed it waits again; woken once the status allows, it tries once.
  hook->wake_signal().wake();
  hook->emit_status(HookStatusKind::Disconnected);
  hook->wake_signal().wake();
  ASSERT_TRUE(eventually([&] { return hook->status() == HookStatusKind::NotAllowed; }));
  EXPECT_EQ(fake->hellos().size(), 2u);
}

}  // namespace
}  // namespace brindle::testing
