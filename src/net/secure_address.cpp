/*
 * Splits an address into scheme, host and port with libcurl's URL parser, and decides from them
 * whether credentials may go there: over https, or over http to a loopback host. An address that
 * does not parse counts as no.
 */
#include "net/secure_address.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <boost/url/grammar/ci_string.hpp>

#include <algorithm>
#include <memory>

namespace brindle {
namespace {

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  // curl allocates the text, so it is copied and then freed with curl_free.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

// Schemes and host names compare with A to Z lower-cased only.
std::string lowered(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](char c) { return boost::urls::grammar::to_lower(c); });
  return text;
}

}  // namespace

// The client's parser, not Boost.URL 1.81, which reads "http://127.0.0.1.example.com/" as
// 127.0.0.1.
std::optional<UrlOrigin> url_origin(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // With no flags set, an address without a scheme is refused rather than guessed at.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return UrlOrigin{lowered(*scheme), lowered(*host), *port};
}

bool is_loopback_host(std::string_view host) {
  // Matches lower case only, as url_origin returns it.
  if (host == "localhost") return true;
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  // An IPv6 host comes in brackets, which inet_pton does not take: "[::1]" is read as "::1".
  if (text.size() > 2 && text.front() == '[' && text.back() == ']' &&
      inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

bool may_carry_credentials(std::string_view url) {
  auto origin = url_origin(url);
  if (!origin) return false;
  return origin->scheme == "https" || (origin->scheme == "http" && is_loopback_host(origin->host));
}

}  // namespace brindle
