#pragma once
// The fake server over TLS, with a certificate for 127.0.0.1 from a certificate authority made
// for it alone: a client reaches it only when it trusts root_pem().

#include <string>

#include "fakes/http_server.hpp"
#include "fakes/test_certificates.hpp"

namespace brindle::fakes {

class FakeHttpsServer : public FakeHttpServer {
 public:
  explicit FakeHttpsServer(Handler fallback = nullptr)
      : FakeHttpsServer(std::move(fallback), make_test_certificates()) {}
  // A second server that a client trusting `sibling` trusts too.
  FakeHttpsServer(Handler fallback, const FakeHttpsServer& sibling)
      : FakeHttpsServer(std::move(fallback), sibling.certificates_) {}

  const std::string& root_pem() const { return certificates_.root_pem; }

 private:
  FakeHttpsServer(Handler fallback, TestCertificates certificates)
      : FakeHttpServer(std::move(fallback),
                       TlsIdentity{certificates.server_cert_pem, certificates.server_key_pem}),
        certificates_(std::move(certificates)) {}

  TestCertificates certificates_;
};

}  // namespace brindle::fakes
