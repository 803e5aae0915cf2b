/*
 * Checks that an error turns into compact JSON with the kind's word before the message, and that
 * quotes in the message come out escaped.
 */
#include "tkh/hook_error.hpp"

#include <gtest/gtest.h>

namespace brindle::testing {
namespace {

TEST(HookErrorValue, IsKindThenMessageWithTheKindsName) {
  using enum HookErrorKind;
  // The words are written out here, so a respelled kind fails instead of changing unnoticed.
  const std::pair<HookErrorKind, std::string> cases[] = {
      {Failed, "failed"},
      {Timeout, "timeout"},
      {Refused, "refused"},
      {Disconnected, "disconnected"},
      {NotAllowed, "not-allowed"},
      {WindowNotReady, "window-not-ready"},
      {WindowClosed, "window-closed"},
      {Unknown, "unknown"},
  };
  for (const auto& [kind, name] : cases) {
    EXPECT_EQ(hook_error_value(hook_error(kind, "why \"it\" failed")).dump(),
              R"({"kind":")" + name + R"(","message":"why \"it\" failed"})");
  }
}

}  // namespace
}  // namespace brindle::testing
