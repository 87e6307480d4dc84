/*
 * Answers DNS-over-HTTPS queries with canned JSON on an embedded local server. One handler on
 * "/dns-query" builds a complete reply around the queried name, then the chosen variant fills in
 * or withholds parts of it. Calling answer() again replaces that handler, so the variant can
 * change between queries.
 */
#include "support/doh_resolver.hpp"

#include <fmt/format.h>

#include "core/json.hpp"

namespace cv::test {

FakeDohResolver::FakeDohResolver() { answer(DohVariant::nxdomain); }

void FakeDohResolver::answer(DohVariant variant, int port, std::string target) {
  // Captures by copy, because the handler runs on the server's threads long after answer() has
  // returned.
  server_.route("GET", "/dns-query", [=](const FakeRequest& req) {
    const std::string name = req.param("name").value_or("");
    auto record = [&](int type, std::string data) {
      return Json{{"name", name + "."}, {"type", type}, {"TTL", 300}, {"data", std::move(data)}};
    };
    Json reply = {{"Status", 0},
                  {"TC", false},
                  {"RD", true},
                  {"RA", true},
                  {"AD", false},
                  {"CD", false},
                  {"Question", Json::array({{{"name", name + "."}, {"type", 33}}})}};
    // The defaults give "0 5 25565 127.0.0.1.": priority, weight, port, target.
    const std::string full = fmt::format("0 5 {} {}", port, target);
    switch (variant) {
      case DohVariant::srv:
        reply["Answer"] = Json::array({record(33, full)});
        break;
      case DohVariant::three_fields:
        reply["Answer"] = Json::array({record(33, fmt::format("0 5 {}", port))});
        break;
      case DohVariant::srv_not_first:
        reply["Answer"] = Json::array({record(5, "edge.example.net."), record(33, full)});
        break;
      case DohVariant::short_then_full:
        reply["Answer"] = Json::array({record(33, fmt::format("0 5 {}", port)), record(33, full)});
        break;
      case DohVariant::nxdomain:
        // The reply still carries an SOA record, but under "Authority", so a client must not take
        // it for an answer.
        reply["Status"] = 3;
        reply["Authority"] =
            Json::array({{{"name", "example."},
                          {"type", 6},
                          {"TTL", 900},
                          {"data", "ns.example. hostmaster.example. 1 7200 900 1209600 86400"}}});
        break;
      case DohVariant::no_answer:
        break;
      case DohVariant::garbage:
        // Returns early with HTTP status 200, so only the body shows the failure.
        return FakeResponse{.status = 200, .body = "\x1f\x8b garbage", .content_type = "text/plain"};
    }
    return FakeResponse{.body = reply.dump(), .content_type = "application/dns-json"};
  });
}

}  // namespace cv::test
