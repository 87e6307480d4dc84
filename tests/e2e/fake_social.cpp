// The maker's web service for end-to-end tests: serves the fake on 127.0.0.1, prints its address
// on the first line of standard output, and runs until standard input closes.
//
//   cv_e2e_fake_social [name:uuid[:password] ...]   players known to the service
#include "support/fake_social.hpp"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  cv::test::FakeSocial fake;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto a = arg.find(':');
    const auto b = arg.find(':', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos) continue;
    fake.add_user(arg.substr(0, a), arg.substr(a + 1, b == std::string::npos ? b : b - a - 1),
                  b == std::string::npos ? "" : arg.substr(b + 1));
  }
  std::cout << fake.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
