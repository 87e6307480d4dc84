#include "net/tls_roots.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <mutex>
#include <vector>

namespace cv::net {

extern const std::string_view kBuiltinRoots;

namespace {

std::mutex g_mu;
std::string g_test_roots;
// Parsing the roots takes milliseconds, so they are parsed once and every TLS context gets a store
// of its own that holds the same certificates (a store is changed by the libraries that use it, so
// it is not shared). Dropped when a test changes its roots. Never destroyed, so the certificates
// stay reachable from it until the process ends rather than leak when exit runs destructors.
std::vector<X509*>& g_certs = *new std::vector<X509*>();
bool g_parsed = false;

void add_pem_roots(std::vector<X509*>& out, std::string_view pem) {
  if (pem.empty()) return;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.push_back(cert);
  ERR_clear_error();  // the end of the list reads as an error
  BIO_free(bio);
}

void drop_certs() {
  for (X509* c : g_certs) X509_free(c);
  g_certs.clear();
  g_parsed = false;
}

}  // namespace

std::string_view builtin_roots() { return kBuiltinRoots; }

x509_store_st* root_store() {
  std::lock_guard lock(g_mu);
  if (kBuiltinRoots.empty() && g_test_roots.empty()) return nullptr;
  if (!g_parsed) {
    add_pem_roots(g_certs, kBuiltinRoots);
    add_pem_roots(g_certs, g_test_roots);
    g_parsed = true;
  }
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  for (X509* c : g_certs) X509_STORE_add_cert(store, c);  // a duplicate is refused harmlessly
  // As libcurl sets on the stores it fills itself: a trusted intermediate may end a chain.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

void add_test_root(std::string_view pem) {
  std::lock_guard lock(g_mu);
  g_test_roots.append(pem);
  if (!g_test_roots.empty() && g_test_roots.back() != '\n') g_test_roots.push_back('\n');
  drop_certs();
}

void clear_test_roots() {
  std::lock_guard lock(g_mu);
  g_test_roots.clear();
  drop_certs();
}

std::string test_roots() {
  std::lock_guard lock(g_mu);
  return g_test_roots;
}

}  // namespace cv::net
