#pragma once
// The roots every TLS connection of the launcher trusts: the list built into the binary (the
// system store only when the build had none), plus roots a test added for its own fakes.
#include <string>
#include <string_view>

struct x509_store_st;

namespace cv::net {

// PEM of the built-in roots; empty when the build found none.
std::string_view builtin_roots();

// A new certificate store of the roots above, for one TLS context (the caller hands it on or
// frees it); the roots are parsed once. Null when there are no roots at all: the system's store
// serves then.
x509_store_st* root_store();

// Test seam: also trust the certificates in `pem` (appended; there is no way back but
// clear_test_roots). Production code never calls these.
void add_test_root(std::string_view pem);
void clear_test_roots();
// PEM of the roots added by tests; empty outside tests.
std::string test_roots();

}  // namespace cv::net
