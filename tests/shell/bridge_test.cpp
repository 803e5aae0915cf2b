#include "shell/bridge.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Bridge, OnlyTheApplicationsOwnOriginIsItsAddress) {
  struct Case {
    std::string_view uri;
    bool ours;
  };
  // The slash after the host decides: without it localhost.example, localhostx, localhost:8080 and
  // localhost@example would match the same prefix.
  for (auto [uri, ours] : {
           Case{"brindle://localhost/", true},
           Case{"brindle://localhost/index.html?x=1#y", true},
           Case{"brindle://localhost", false},
           Case{"brindle://localhost.example/", false},
           Case{"brindle://localhostx/", false},
           Case{"brindle://localhost:8080/", false},
           Case{"brindle://localhost@example/", false},
           Case{"brindle://other/", false},
           Case{"https://localhost/", false},
           Case{"http://brindle://localhost/", false},
           Case{"", false},
       }) {
    EXPECT_EQ(brindle::shell::is_app_address(uri), ours) << uri;
  }
}

}  // namespace
