#include "net/secure_address.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

// Read with the HTTP client's own parser, so the check sees the address exactly as the
// request will go out (Boost.URL 1.81 reads "http://127.0.0.1.example.com/" as 127.0.0.1).
struct ParsedUrl {
  std::string scheme;
  std::string host;
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return ParsedUrl{lower_ascii(*scheme), lower_ascii(*host)};
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
      inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

}  // namespace

bool may_carry_credentials(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  return parsed->scheme == "https" || (parsed->scheme == "http" && is_loopback_host(parsed->host));
}

}  // namespace brindle
