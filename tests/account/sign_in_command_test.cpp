/*
 * Checks what surrounds a sign-in step: sign_in_and_wake_desk runs the step it is given, and only
 * a step that succeeds wakes the desk loop. Each test holds that loop, runs its own step to the
 * end on a second runtime, and then asks whether the loop was woken.
 */
#include "account/sign_in_command.hpp"

#include <gtest/gtest.h>

#include "fakes/held_desk_loop.hpp"
#include "fakes/service_fixture.hpp"

namespace brindle {
namespace {

using fakes::HeldDeskLoop;

class SignInCommand : public fakes::AppTest {
 protected:
  // Runs the step as auth_sign_in and auth_use_key do, on a runtime of the test's own, so that
  // it runs while the desk loop is held.
  fakes::PageResult sign_in(SignInStep step) {
    // The callback accepts any text and does nothing; the steps here receive only the access and
    // the settings, so they never reach it.
    AppServices services{aside, app->events,
                         [](const std::string&) -> std::expected<void, std::string> { return {}; }};
    CommandContext call("auth_sign_in", json::object(), app->shared_managed(), services);
    return fakes::as_the_page_reads_it(
        fakes::run_task(aside, sign_in_and_wake_desk(std::move(call), std::move(step))));
  }

  Runtime aside{1, 2};
};

TEST_F(SignInCommand, ASignInWakesTheDeskAndRepliesNull) {
  HeldDeskLoop desk(*app);
  std::string seen_org;
  // Capturing seen_org by reference works because sign_in runs the step to its end before it
  // returns.
  SignInStep step = [&](const ServiceAccess& access,
                        Settings settings) -> Task<std::expected<void, std::string>> {
    seen_org = settings.org;
    auto saved = save_credential(access.credentials, settings.org,
                                 KeyCredential{"vrel_0123456789abcdefghij"});
    if (!saved) co_return std::unexpected(saved.error());
    co_return std::expected<void, std::string>{};
  };
  EXPECT_EQ(sign_in(std::move(step)), Answer(nullptr));
  EXPECT_TRUE(desk.woken());
  EXPECT_EQ(seen_org, "acme") << "the step works on the current settings";
  EXPECT_EQ(stored(), std::optional<Credential>(KeyCredential{"vrel_0123456789abcdefghij"}))
      << "and on the application's credential files";
}

TEST_F(SignInCommand, AFailedSignInRepliesItsMessageAndLeavesTheDeskAsleep) {
  HeldDeskLoop desk(*app);
  // Fails without touching the store, so the reply must be the step's own text, unchanged.
  SignInStep step = [](const ServiceAccess&, Settings) -> Task<std::expected<void, std::string>> {
    co_return std::unexpected(std::string("Brindlewick doesn't accept this sign-in for acme."));
  };
  EXPECT_EQ(sign_in(std::move(step)),
            std::unexpected(Answer("Brindlewick doesn't accept this sign-in for acme.")));
  EXPECT_FALSE(desk.woken());
}

}  // namespace
}  // namespace brindle
