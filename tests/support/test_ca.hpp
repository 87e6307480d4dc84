#pragma once
// A certificate authority made when a test first asks for it (once per process) and a server
// certificate it signed for 127.0.0.1 and "localhost", for the TLS fakes. `trust()` makes the
// launcher's TLS connections accept it (net/tls_roots.hpp) for the scope's lifetime.
#include <string>

#include "support/fake_server.hpp"

namespace cv::test {

struct TestCa {
  std::string ca_pem;    // the root
  std::string cert_pem;  // the server's certificate for 127.0.0.1 / localhost
  std::string key_pem;   // its private key
  FakeTls files;         // the server's certificate and key as files (for the HTTP fakes)

  static const TestCa& get();
};

// Trusts the test CA while it lives.
class TrustTestCa {
 public:
  TrustTestCa();
  ~TrustTestCa();
  TrustTestCa(const TrustTestCa&) = delete;
  TrustTestCa& operator=(const TrustTestCa&) = delete;
};

}  // namespace cv::test
