// Notifications reach the desktop's notification service as the text the page gave, whether or
// not that service reads markup in a body.
#include "shell/notification_plugin.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_notifications.hpp"

namespace {

using brindle::json;
using brindle::fakes::FakeNotificationService;

void notify(brindle::shell::NotificationPlugin& plugin, const std::string& title,
            const std::string& body) {
  plugin.handle({"plugin:notification|notify", "notify",
                 json{{"options", {{"title", title}, {"body", body}}}},
                 [](brindle::CommandResult) {}});
}

// Holds the five characters that markup escapes: both angle brackets, the ampersand, the double
// quote and the apostrophe.
const std::string kOutsideText =
    R"(Fix <a href="https://example.test/x">this</a> & <img src="file:///etc/passwd"/> "now" it's <b>late</b>)";

TEST(NotificationPlugin, ABodyForAServiceThatReadsMarkupIsEscapedAndShowsAsItsText) {
  FakeNotificationService service({"body", "body-markup", "body-hyperlinks", "body-images"});
  brindle::shell::NotificationPlugin plugin;
  notify(plugin, "Needs you: <b>KRV-7</b>", kOutsideText);
  // Stops the test here when nothing arrived, since front() needs at least one notification.
  ASSERT_TRUE(service.wait_for(1));
  const auto& shown = service.shown().front();
  EXPECT_EQ(shown.app_name, "Brindlewick");
  // The summary is plain text in every service.
  EXPECT_EQ(shown.summary, "Needs you: <b>KRV-7</b>");
  // The service's markup reader turns these entities back into the characters of kOutsideText, so
  // the tags are seen as text and neither link nor image is made.
  EXPECT_EQ(shown.body,
            "Fix &lt;a href=&quot;https://example.test/x&quot;&gt;this&lt;/a&gt; &amp; &lt;img "
            "src=&quot;file:///etc/passwd&quot;/&gt; &quot;now&quot; it&apos;s "
            "&lt;b&gt;late&lt;/b&gt;");
}

// The capabilities lack body-markup, so entities would be shown literally; the body has to arrive
// unchanged.
TEST(NotificationPlugin, ABodyForAServiceOfPlainTextGoesAsItIs) {
  FakeNotificationService service({"body", "actions"});
  brindle::shell::NotificationPlugin plugin;
  notify(plugin, "Approval", kOutsideText);
  ASSERT_TRUE(service.wait_for(1));
  EXPECT_EQ(service.shown().front().body, kOutsideText);
}

// Notifications that come before the capabilities are known have to wait for them, since escaping
// depends on the answer, and must then leave in the order they came.
TEST(NotificationPlugin, TheServiceIsAskedWhatItReadsOnceAndNotificationsKeepTheirOrder) {
  FakeNotificationService service({"body", "body-markup"});
  brindle::shell::NotificationPlugin plugin;
  // The second and third come while the first answer is still on its way.
  notify(plugin, "one", "a < b");
  notify(plugin, "two", "c & d");
  // An empty body still makes a notification and keeps its place in the row.
  notify(plugin, "three", "");
  ASSERT_TRUE(service.wait_for(3));
  // Comes after the first three were shown, when the answer is already known, and is escaped by
  // it.
  notify(plugin, "four", "<i>e</i>");
  ASSERT_TRUE(service.wait_for(4));
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& one : service.shown()) shown.emplace_back(one.summary, one.body);
  EXPECT_EQ(shown,
            (std::vector<std::pair<std::string, std::string>>{{"one", "a &lt; b"},
                                                              {"two", "c &amp; d"},
                                                              {"three", ""},
                                                              {"four", "&lt;i&gt;e&lt;/i&gt;"}}));
  // Four notifications, one question: the answer is kept for the plugin's later calls.
  EXPECT_EQ(service.capability_asks(), 1);
}

}  // namespace
