#pragma once
// The maker's web service as far as the mod assistant reaches it: POST /social/modbot answering
// {"reply", "limited", "picks": [{"query", "reason"}]}, or the refusals the real one gives (429
// when a user asks too often, 502 when its model is down) or a body that is not JSON.
//
//   ModbotService service;  // CV_ENDPOINT_SOCIAL points here
//   service.answer({{"reply", "Try these"}, {"picks", {{{"query", "sodium"}, {"reason", "FPS"}}}}});
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"

namespace cv::test {

class ModbotService {
 public:
  ModbotService();

  // Every later call gets this body with status 200.
  void answer(Json reply);
  // Every later call gets this status with the service's error body.
  void refuse(int status);
  // Every later call gets status 200 with a body that is not JSON.
  void garbage();

  // The bodies of the calls received, parsed, in order.
  std::vector<Json> bodies() const;
  std::vector<FakeRequest> requests() const { return server.requests(); }
  std::string url() const { return server.url(); }

  FakeServer server;

 private:
  FakeResponse respond(const FakeRequest& req);

  mutable std::mutex mu_;
  FakeResponse next_;
  EndpointOverride point_;
};

}  // namespace cv::test
