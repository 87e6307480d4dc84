#pragma once
// A DNS-over-HTTPS resolver answering "/dns-query?name=...&type=SRV" in the JSON form public
// resolvers use, with the variants a client must survive.
#include <string>
#include <vector>

#include "support/fake_server.hpp"

namespace cv::test {

enum class DohVariant {
  srv,              // one SRV record: "0 5 <port> <target>"
  three_fields,     // an SRV record whose data lacks the target
  srv_not_first,    // a CNAME record, then the SRV record
  short_then_full,  // an SRV record with three fields, then a complete one
  nxdomain,         // Status 3, no "Answer"
  no_answer,        // Status 0, no "Answer"
  garbage,          // a body that is not JSON
};

class FakeDohResolver {
 public:
  FakeDohResolver();
  std::string url() const { return server_.url(); }
  // What every query is answered with; `target` and `port` fill the SRV data.
  void answer(DohVariant variant, int port = 25565, std::string target = "127.0.0.1.");
  std::vector<FakeRequest> requests() const { return server_.requests(); }

 private:
  FakeServer server_;
};

}  // namespace cv::test
