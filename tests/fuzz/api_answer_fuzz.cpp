// libFuzzer target for the reading of a service's answer (the backlog API and the web-app
// calls). Input: one byte for the status, one for the Content-Type, then the body.
#include <algorithm>
#include <array>
#include <string>

#include "brindle/api_client.hpp"
#include "brindle/api_error.hpp"
#include "fuzz_checks.hpp"

namespace {

using brindle::ApiErrorKind;
using brindle::fuzz::require;

// Includes both edges of the success range: 200 and 299 inside it, 199 and 300 just outside.
constexpr std::array kStatuses = {200L, 201L, 204L, 299L, 199L, 300L,
                                  400L, 401L, 403L, 404L, 500L, 502L};
// The null entry stands for an answer with no Content-Type header at all.
constexpr std::array<const char*, 7> kContentTypes = {
    nullptr,     "application/json", "application/json; charset=utf-8",
    "text/html", "application/JSON", "application/problem+json",
    "\x01json"};

}  // namespace

// The first two bytes pick table entries by remainder, so any byte is usable: 13 % 12 = 1 selects
// status 201. What is read must be sound and come from a 2xx status; otherwise the error must fit
// its kind.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  brindle::HttpResponse answer{.status = kStatuses[data[0] % kStatuses.size()]};
  if (const char* type = kContentTypes[data[1] % kContentTypes.size()])
    answer.headers = {{"content-type", type}};
  answer.body = std::string(brindle::fuzz::text_of(data + 2, size - 2));
  const bool success = answer.status >= 200 && answer.status <= 299;

  auto read = brindle::read_api_answer(answer);
  if (read) {
    require(success);
    brindle::fuzz::require_sound(*read);
    return 0;
  }
  const brindle::ApiError& error = read.error();
  require(!error.message.empty());
  switch (error.kind) {
    case ApiErrorKind::Http:
      // A 2xx answer reported as an HTTP error must carry 404; other statuses must come through
      // unchanged, 502 as 502.
      require(error.status == (success ? 404 : answer.status));
      break;
    case ApiErrorKind::Reply:
      require(success && error.status == 0 &&
              error.message.starts_with("unreadable reply from Brindlewick: "));
      break;
    // Reading an answer may fail in these two ways and no other.
    default:
      require(false);
  }
  if (error.detail) brindle::fuzz::require_sound(*error.detail);
  (void)brindle::api_error_json(error).dump();
  // The error is also turned into JSON text, since an exception or crash there would count as a
  // finding.
  return 0;
}
