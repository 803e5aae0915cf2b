#pragma once
// A stand-in for the desktop's notification service (org.freedesktop.Notifications) on a private
// session bus of its own, which records what it is asked. Everything runs on the thread's
// default main context, which `wait_for` turns.

#include <gio/gio.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/glib_handle.hpp"

namespace brindle::fakes {

class FakeNotificationService {
 public:
  struct Shown {
    std::string app_name;
    std::string summary;
    std::string body;
  };

  // Starts the bus, makes it this process's session bus and takes the service's name on it;
  // GetCapabilities answers `capabilities`.
  explicit FakeNotificationService(std::vector<std::string> capabilities);
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  // Turns the main context until `count` notifications arrived, for at most five seconds.
  bool wait_for(std::size_t count);

  const std::vector<Shown>& shown() const { return shown_; }
  int capability_asks() const { return capability_asks_; }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  std::vector<std::string> capabilities_;
  std::vector<Shown> shown_;
  int capability_asks_ = 0;
  GObjectPtr<GTestDBus> bus_;
  GObjectPtr<GDBusConnection> connection_;
  guint registration_ = 0;
};

}  // namespace brindle::fakes
