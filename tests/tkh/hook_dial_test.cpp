#include "tkh/hook_dial.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "hook_fixture.hpp"

namespace brindle::testing {
namespace {

// A socket of ours that listens with room for one waiting connection and accepts none until told.
class FullListener {
 public:
  explicit FullListener(std::filesystem::path path) : path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = address_of(path_);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0)
      ADD_FAILURE() << "cannot listen on " << path_;
  }
  ~FullListener() {
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  // Connects without waiting until a connection is turned away; true when one was.
  bool fill() {
    for (int tries = 0; tries < 64; ++tries) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_un address = address_of(path_);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return errno == EAGAIN;
      }
      fds_.push_back(fd);
    }
    return false;
  }

  // Makes room for one connection more.
  void accept_one() { fds_.push_back(::accept(listener_, nullptr, nullptr)); }

 private:
  static sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un address{.sun_family = AF_UNIX};
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
  }

  std::filesystem::path path_;
  int listener_ = -1;
  std::vector<int> fds_;
};

class HookDial : public HookFixture {
 protected:
  void SetUp() override {
    HookFixture::SetUp();
    // The fake only lends its short socket folder.
    fake = start_fake();
    path = (fake->socket_path().parent_path() / "full.sock").string();
    listener = std::make_unique<FullListener>(path);
    ASSERT_TRUE(listener->fill());
  }

  std::unique_ptr<fakes::FakeCompanion> fake;
  std::string path;  // outlives every dial that reads it
  std::unique_ptr<FullListener> listener;
};

TEST_F(HookDial, AFullListenQueueStaysBusyAfterTheTries) {
  HookTimings timings{.busy_tries = 5, .busy_pause = 5ms};
  auto socket = run(dial_hook_socket(path, 0, timings));
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().message, "TKH's pipe stayed busy");
  EXPECT_EQ(socket.error().kind, HookErrorKind::Disconnected);
}

TEST_F(HookDial, AListenerThatStartsAcceptingDuringTheTriesConnects) {
  HookTimings timings{.busy_tries = 10000, .busy_pause = 5ms};  // more than a late accept uses
  auto dialled = asio::co_spawn(
      runtime.executor(), dial_hook_socket(path, static_cast<std::uint32_t>(::getpid()), timings),
      asio::use_future);
  std::this_thread::sleep_for(30ms);  // a few tries turned away first
  listener->accept_one();
  ASSERT_EQ(dialled.wait_for(5s), std::future_status::ready);
  auto socket = dialled.get();
  ASSERT_TRUE(socket) << socket.error().message;
  EXPECT_TRUE((*socket)->is_open());
}

}  // namespace
}  // namespace brindle::testing
