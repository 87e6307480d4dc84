#include "net/tls_roots.hpp"

#include <mutex>

namespace cv::net {

extern const std::string_view kBuiltinRoots;

namespace {
std::mutex g_mu;
std::string g_test_roots;
}  // namespace

std::string_view builtin_roots() { return kBuiltinRoots; }

void add_test_root(std::string_view pem) {
  std::lock_guard lock(g_mu);
  g_test_roots.append(pem);
  if (!g_test_roots.empty() && g_test_roots.back() != '\n') g_test_roots.push_back('\n');
}

void clear_test_roots() {
  std::lock_guard lock(g_mu);
  g_test_roots.clear();
}

std::string test_roots() {
  std::lock_guard lock(g_mu);
  return g_test_roots;
}

}  // namespace cv::net
