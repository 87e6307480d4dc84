#include "support/sandbox.hpp"

#include <chrono>

namespace cv::test {

namespace {
int64_t real_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

Sandbox::Sandbox() : clock(real_unix_now()), stand_ins_([](Services& s) { s = stand_in_services(); }) {}

Sandbox::~Sandbox() = default;

void Sandbox::point(const std::vector<std::string>& names, const std::string& url) {
  for (const auto& name : names) overrides_.push_back(std::make_unique<EndpointOverride>(name, url));
}

Session::Session() { point(kIdentityEndpoints, identity.url()); }

}  // namespace cv::test
