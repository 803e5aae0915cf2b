/*
 * Builds a small certificate chain with OpenSSL, wholly in memory, and returns it as PEM text.
 * Each certificate goes through the same steps in a fixed order: a key, an unsigned certificate
 * around it, the extensions, then the signature. The root comes first because the server
 * certificate takes its issuer name and key identifier from it and is signed with its key. Any
 * step whose result is checked ends the whole run with an exception, and the smart pointers free
 * what was made so far.
 */
#include "fakes/test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace brindle::fakes {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Counted from the moment of creation; with the start set an hour back, the validity period spans
// 25 hours.
constexpr long kValidSeconds = 24 * 60 * 60;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("cannot make the test certificates: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key");
  return key;
}

// The context names both certificates so that OpenSSL can compute values from them: "hash" is
// taken from the certificate's own public key, "keyid" from the issuer's key identifier. Hence the
// public key must be set before this is called with "hash". X509_add_ext stores a copy, so the
// extension made here is still freed on return.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension(
      X509V3_EXT_nconf_nid(nullptr, &context, nid, value), X509_EXTENSION_free);
  check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, value);
}

// A certificate for `key` named `common_name`, not yet signed; its issuer is `issuer` (itself
// when null).
Certificate new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer) {
  Certificate certificate(X509_new(), X509_free);
  check(certificate != nullptr, "certificate");
  X509* cert = certificate.get();
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // With the top bit clear the DER integer needs no leading zero byte: a first byte of 0xff
  // becomes 0x7f and the serial stays within 16 bytes.
  serial[0] &= 0x7f;  // positive
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr),
                                                     BN_free);
  check(X509_set_version(cert, X509_VERSION_3) == 1 &&
            BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)),
        "serial");
  // The start lies an hour in the past, so a clock that runs slightly behind does not find the
  // certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60 * 60);
  X509_gmtime_adj(X509_getm_notAfter(cert), kValidSeconds);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Copies the subject name set just above, so for a self-signed certificate the order matters.
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer : cert)) == 1, "issuer");
  check(X509_set_pubkey(cert, key) == 1, "public key");
  add_extension(cert, issuer ? issuer : cert, NID_subject_key_identifier, "hash");
  return certificate;
}

// Must come last, since the signature covers the extensions too. X509_sign returns the signature's
// length, or 0 on failure.
void sign(X509* certificate, EVP_PKEY* issuer_key) {
  check(X509_sign(certificate, issuer_key, EVP_sha256()) > 0, "signature");
}

template <class Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  check(out && write(out.get()) == 1, "PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificates make_test_certificates() {
  Key root_key = new_key();
  Certificate root = new_certificate(root_key.get(), "Brindlewick test authority", nullptr);
  add_extension(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(root.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  sign(root.get(), root_key.get());

  Key server_key = new_key();
  Certificate server = new_certificate(server_key.get(), "127.0.0.1", root.get());
  // Reads the root's subject key identifier, which new_certificate has already added.
  add_extension(server.get(), root.get(), NID_authority_key_identifier, "keyid");
  add_extension(server.get(), root.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), root.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), root.get(), NID_ext_key_usage, "serverAuth");
  // Clients that connect by IP address match it against this entry, not against the common name.
  add_extension(server.get(), root.get(), NID_subject_alt_name, "IP:127.0.0.1");
  sign(server.get(), root_key.get());

  return {
      pem([&](BIO* out) { return PEM_write_bio_X509(out, root.get()); }),
      pem([&](BIO* out) { return PEM_write_bio_X509(out, server.get()); }),
      pem([&](BIO* out) {
        // No cipher is given, so the key is written unencrypted and needs no passphrase.
        return PEM_write_bio_PrivateKey(out, server_key.get(), nullptr, nullptr, 0, nullptr,
                                        nullptr);
      }),
  };
}

}  // namespace brindle::fakes
