/*
 * Makes a throwaway certificate authority and a server certificate signed by it, once per process
 * on first use. Both are generated with fresh keys and kept as PEM text, and the server's
 * certificate and key are also written to files. A scoped guard adds the authority to the test
 * roots of the net module and clears those roots when it ends.
 */
#include "support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "net/tls_roots.hpp"

namespace cv::test {

namespace {

// Turns an OpenSSL free function into a deleter type, so keys and certificates are released when
// check() throws.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key make_key() {
  Key k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key");
  return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  // The context names issuer and subject, from which the "hash" and "keyid" values are worked out.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores its own copy, so this one must still be freed.
  X509_EXTENSION_free(ext);
}

// A null `issuer` gives a self-signed certificate: its own name serves as the issuer's, and the
// caller passes its own key as `issuer_key`.
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  Cert c(X509_new());
  check(c != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  // Starting an hour back tolerates small clock differences; the certificate ends seven days from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7L * 24 * 3600);
  // Must come before the extensions, since the subject key identifier is a hash of this key.
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : c.get();
  if (ca) {
    add_ext(c.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(c.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(c.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c.get(), iss, NID_ext_key_usage, "serverAuth");
    // Clients compare the host they dialled with these entries, so the server can be reached by
    // address or as localhost.
    add_ext(c.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Copied from the issuer's subject key identifier, which the authority has from its own branch
    // above.
    add_ext(c.get(), iss, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers everything set before it; the call returns the
  // signature's size, or 0 on failure.
  check(X509_sign(c.get(), issuer_key, EVP_sha256()) > 0, "signature");
  return c;
}

std::string pem_of(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // `data` points into the BIO's own buffer and has no terminating NUL, so it is copied by length
  // before the BIO is freed.
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string pem_of(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  // Without a cipher the key is written unencrypted, so servers can load it without a passphrase.
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

TestCa make() {
  TestCa t;
  Key ca_key = make_key();
  Cert ca = make_cert(ca_key.get(), "Corvane test CA", nullptr, ca_key.get(), 1, true);
  Key key = make_key();
  // Serial numbers must differ under one issuer: the authority has 1, the server 2.
  Cert cert = make_cert(key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false);
  t.ca_pem = pem_of(ca.get());
  t.cert_pem = pem_of(cert.get());
  t.key_pem = pem_of(key.get());
  // Files for servers that load them by name; one folder per process, left for the system's
  // temporary-file cleaning (the key is a throwaway).
  const auto dir = std::filesystem::temp_directory_path() / ("cv-test-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  t.files.cert_file = (dir / "cert.pem").string();
  t.files.key_file = (dir / "key.pem").string();
  // The temporary stream closes at the end of the statement, so the file is written out before
  // make() returns.
  std::ofstream(t.files.cert_file) << t.cert_pem;
  std::ofstream(t.files.key_file) << t.key_pem;
  return t;
}

}  // namespace

const TestCa& TestCa::get() {
  static const TestCa ca = make();
  return ca;
}

TrustTestCa::TrustTestCa() { net::add_test_root(TestCa::get().ca_pem); }
TrustTestCa::~TrustTestCa() { net::clear_test_roots(); }

}  // namespace cv::test
