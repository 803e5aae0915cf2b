// libFuzzer target for what a browser may send to the sign-in listener: the bytes of one read,
// answered with the state "s1".
#include "auth/sign_in_callback.hpp"
#include "fuzz_checks.hpp"

using brindle::fuzz::require;

namespace {

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view request = brindle::fuzz::text_of(data, size);
  brindle::CallbackAnswer answer = brindle::answer_callback(request, "s1");
  // Anything but the callback path is "not found" and the wait goes on; the callback is
  // answered with a page and ends the wait.
  require(answer.outcome ? answer.response.starts_with("HTTP/1.1 200 OK\r\n")
                         : answer.response == kNotFound);
  return 0;
}
