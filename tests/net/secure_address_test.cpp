/*
 * Runs tables of addresses through may_carry_credentials and url_origin and compares each answer
 * with the one written beside it. The first table accepts https to any host but plain http only to
 * a loopback host; the second reduces an address to scheme, host and port. A mismatch prints the
 * URL of its row.
 */
#include "net/secure_address.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SecureAddress, CredentialsGoOverHttpsOrToThisComputer) {
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://brindle.fenwharf.cloud/app/api/auth/me/", true},
      {"HTTPS://brindle.fenwharf.cloud/app", true},
      {"http://127.0.0.1:8080/app/api/", true},
      {"http://127.4.5.6/app", true},
      {"http://[::1]:9000/app", true},
      {"http://localhost:9000/app", true},
      {"http://LocalHost/app", true},
      {"http://brindle.fenwharf.cloud/app", false},
      {"http://10.0.0.1/app", false},
      {"http://localhost.example.com/app", false},
      {"http://127.0.0.1.example.com/app", false},
      {"http://127.0.0.1@evil.example/app", false},
      {"ftp://127.0.0.1/app", false},
      // Judged as the client reads them: it takes both of these the way they are allowed.
      {"https:/host.example/app", true},
      {"http://0x7f000001/app", true},
      {"brindle.fenwharf.cloud/app", false},
      {"", false},
      {"http://127.0.0.1/a b", false},
      {"http://[::2]/app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(brindle::may_carry_credentials(c.url), c.allowed) << c.url;
}

}  // namespace

namespace {

TEST(SecureAddress, AnOriginIsSchemeHostAndPortAsTheClientReadsThem) {
  using brindle::UrlOrigin;
  struct {
    const char* url;
    // Scheme and host are expected in lower case and user info is dropped. A port the URL leaves
    // out is filled in from the scheme, 443 for https and 80 for http.
    std::optional<UrlOrigin> origin;
  } cases[] = {
      {"https://Brindle.Fenwharf.Cloud/app", UrlOrigin{"https", "brindle.fenwharf.cloud", "443"}},
      {"HTTP://127.0.0.1/x?y", UrlOrigin{"http", "127.0.0.1", "80"}},
      {"http://127.0.0.1:8080", UrlOrigin{"http", "127.0.0.1", "8080"}},
      {"http://[::1]:9/", UrlOrigin{"http", "[::1]", "9"}},
      {"http://u:p@localhost/", UrlOrigin{"http", "localhost", "80"}},
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(brindle::url_origin(c.url), c.origin) << c.url;
}

}  // namespace
