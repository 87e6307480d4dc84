#pragma once
// The roots every TLS connection of the launcher trusts: the list built into the binary (the
// system store only when the build had none), plus roots a test added for its own fakes.
#include <string>
#include <string_view>

namespace cv::net {

// PEM of the built-in roots; empty when the build found none.
std::string_view builtin_roots();

// Test seam: also trust the certificates in `pem` (appended; there is no way back but
// clear_test_roots). Production code never calls these.
void add_test_root(std::string_view pem);
void clear_test_roots();
// PEM of the roots added by tests; empty outside tests.
std::string test_roots();

}  // namespace cv::net
