#pragma once
// A certificate authority made for one test run and a server certificate for 127.0.0.1 that it
// signed, so that a fake service can speak TLS to a client that trusts that authority alone.
// Nothing is written to disk; the keys die with the process.

#include <string>

namespace brindle::fakes {

struct TestCertificates {
  std::string root_pem;         // the authority's certificate, for the client to trust
  std::string server_cert_pem;  // the server's certificate (IP address 127.0.0.1)
  std::string server_key_pem;   // its private key
};

TestCertificates make_test_certificates();

}  // namespace brindle::fakes
