/*
 * Checks how raw request text becomes a sign-in result, and how a loopback listener serves
 * requests until there is one. The first tests call answer_callback with a request and the
 * expected state, then look at both things it returns: the response to send and an optional
 * outcome, which stays empty while the wait should go on. The Listener tests put the same decision
 * behind a real socket: a coroutine waits on the runtime while the test thread plays the browser.
 */
#include "auth/sign_in_callback.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <future>

namespace {

using namespace std::chrono_literals;
using brindle::answer_callback;
using brindle::CallbackOutcome;

// Replies are compared with this byte for byte, so the size check below guards the escapes: 24
// bytes of status line, 19 of Content-Length and 21 for the last header with its blank line make
// 64.
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
static_assert(kNotFound.size() == 64);

std::string page_message(const std::string& response) {
  auto start = response.find("</h2><p>");
  auto end = response.find("</p>", start + 8);
  // The marker is 8 characters long, hence start + 8. Without it, start is npos and start + 8
  // wraps to 7, which does no harm because the second search is then ignored.
  return start == std::string::npos ? "" : response.substr(start + 8, end - start - 8);
}

TEST(SignInCallback, RequestsThatAreNotTheCallbackAreNotFoundAndTheWaitGoesOn) {
  // A trailing slash or a capital letter makes another path, and text that cannot be parsed, even
  // an empty request, gets the same 404 rather than an error.
  for (std::string_view request :
       {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /callback/?code=c&state=s HTTP/1.1\r\n\r\n",
        "GET /Callback?code=c&state=s HTTP/1.1\r\n\r\n", "GET\r\n\r\n", "", "\n",
        "GET http://[bad HTTP/1.1\r\n", "GET /call|back?code=c&state=s HTTP/1.1\r\n\r\n"}) {
    auto answer = answer_callback(request, "s");
    EXPECT_EQ(answer.response, kNotFound) << request;
    EXPECT_FALSE(answer.outcome) << request;
  }
}

TEST(SignInCallback, TheFirstCallbackDecides) {
  struct Case {
    std::string_view target;
    CallbackOutcome outcome;
    std::string_view page;
  };
  const std::string signed_in = "You are signed in to Brindlewick.";
  const std::string declined = "Sign-in was declined.";
  const std::string not_ours = "This sign-in reply was not for this window.";
  const CallbackOutcome mismatch =
      std::unexpected(std::string("the sign-in reply did not match this request"));
  // An error parameter outranks the rest: it means declined with no state at all, and also beside
  // a valid code and state. Otherwise the decoded state must equal s1, so s%31 matches and {s1}
  // does not, and a missing code is reported like a wrong state.
  const Case cases[] = {
      {"/callback?code=abc&state=s1", "abc", signed_in},
      {"/callback?state=s1&code=a%2Bb+c", "a+b c", signed_in},            // decoded before use
      {"/callback?code=first&code=second&state=s1", "first", signed_in},  // first occurrence counts
      {"/callback?code=&state=s1", "", signed_in},                        // present though empty
      {"/callback?&&code=abc&&state=s%31", "abc", signed_in},
      {"/callback?code=abc", mismatch, not_ours},
      {"/callback?state=s1", mismatch, not_ours},
      {"/callback?code=abc&state=other", mismatch, not_ours},
      {"/callback", mismatch, not_ours},
      {"/callback?error=access_denied",
       std::unexpected(std::string("Quibb declined the sign-in: access_denied")), declined},
      {"/callback?code=abc&state=s1&error=access_denied",
       std::unexpected(std::string("Quibb declined the sign-in: access_denied")), declined},
      {"/callback?error=server+error%21",
       std::unexpected(std::string("Quibb declined the sign-in: server error!")), declined},
      // What browsers send without encoding it is read as it is.
      {"/callback?code=a|b{c}^d&state=s1", "a|b{c}^d", signed_in},
      {"/callback?code=abc&state=s1&iss=[x]`y\"<z>", "abc", signed_in},
      {"/callback?code=100%&state=s1", "100%", signed_in},
      {"/callback?code=%zz&state=s1#top#more", "%zz", signed_in},
      {"/callback?code=abc&state={s1}", mismatch, not_ours},
      {"/callback?error=a|b", std::unexpected(std::string("Quibb declined the sign-in: a|b")),
       declined},
  };
  for (const auto& c : cases) {
    auto answer =
        answer_callback("GET " + std::string(c.target) + " HTTP/1.1\r\nHost: x\r\n\r\n", "s1");
    ASSERT_TRUE(answer.outcome) << c.target;
    EXPECT_EQ(*answer.outcome, c.outcome) << c.target;
    EXPECT_EQ(page_message(answer.response), c.page) << c.target;
  }
}

TEST(SignInCallback, ThePageIsAnsweredWithItsLength) {
  auto answer = answer_callback("GET /callback?code=c&state=s HTTP/1.1\r\n\r\n", "s");
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  ASSERT_TRUE(answer.response.starts_with(head));
  // Adding 4 steps over the blank line, so what follows body_at is exactly what Content-Length
  // must count.
  auto body_at = answer.response.find("\r\n\r\n") + 4;
  EXPECT_EQ(
      answer.response.substr(head.size(), answer.response.find("\r\n", head.size()) - head.size()),
      std::to_string(answer.response.size() - body_at));
  EXPECT_NE(answer.response.find("\r\nConnection: close\r\n\r\n<!doctype html>"),
            std::string::npos);
  EXPECT_NE(answer.response.find("<p>You can close this tab.</p>"), std::string::npos);
}

class Listener : public ::testing::Test {
 protected:
  brindle::Runtime runtime{2, 1};

  std::future<CallbackOutcome> wait(brindle::SignInListener& listener,
                                    std::chrono::milliseconds limit) {
    auto outcome = std::make_shared<std::promise<CallbackOutcome>>();
    auto done = outcome->get_future();
    // The coroutine takes what it needs as parameters, which live in its frame; captures would
    // live in the lambda object, which is gone after this statement. The listener is passed by
    // reference, so a test must keep it alive until the future is ready.
    runtime.spawn([](brindle::SignInListener& l, std::chrono::milliseconds lim,
                     std::shared_ptr<std::promise<CallbackOutcome>> out) -> brindle::Task<void> {
      out->set_value(co_await l.wait_for_code("s1", lim));
    }(listener, limit, outcome));
    return done;
  }

  // Sends `request` as a browser would and returns the whole answer.
  static std::string browse(std::uint16_t port, std::string_view request) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string answer;
    boost::system::error_code ignored;
    // Reads until the server closes the connection. That arrives as an end-of-file error, the
    // normal end here, so the error code is not looked at.
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ignored);
    return answer;
  }
};

TEST_F(Listener, ServesOtherPathsUntilTheCallbackComes) {
  auto listener = brindle::SignInListener::bind(runtime.executor(), 0);
  ASSERT_TRUE(listener) << listener.error();
  auto outcome = wait(*listener, 10s);
  EXPECT_EQ(browse(listener->port(), "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNotFound);
  EXPECT_NE(browse(listener->port(), "GET /callback?code=the-code&state=s1 HTTP/1.1\r\n\r\n")
                .find("200 OK"),
            std::string::npos);
  EXPECT_EQ(outcome.get(), CallbackOutcome("the-code"));
}

TEST_F(Listener, GivesUpWhenNoCallbackComesInTime) {
  auto listener = brindle::SignInListener::bind(runtime.executor(), 0);
  ASSERT_TRUE(listener);
  // The limit is 20 ms, yet the message speaks of 5 minutes: its text is fixed and does not follow
  // the limit passed in.
  EXPECT_EQ(wait(*listener, 20ms).get(),
            CallbackOutcome(std::unexpected(std::string("sign-in timed out after 5 minutes"))));
}

TEST_F(Listener, APortInUseIsRefusedWithTheSystemsReason) {
  auto first = brindle::SignInListener::bind(runtime.executor(), 0);
  ASSERT_TRUE(first);
  // Port 0 gave the first listener a free port, and that listener is still alive, so the same port
  // is certain to be taken.
  auto second = brindle::SignInListener::bind(runtime.executor(), first->port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "cannot listen on 127.0.0.1:" + std::to_string(first->port()) +
                                ": Address already in use");
}

}  // namespace
