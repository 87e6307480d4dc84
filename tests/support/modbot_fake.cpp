/*
 * Answers POST /social/modbot with whatever response was prepared last. The setters replace next_
 * under mu_, and respond copies it out under the same lock, so one prepared response serves
 * repeated calls until it is replaced. Before the first setter runs, a call gets an empty reply
 * without picks.
 */
#include "support/modbot_fake.hpp"

namespace cv::test {

ModbotService::ModbotService()
    : next_{.body = R"({"reply":"","limited":false,"picks":[]})"}, point_("SOCIAL", server.url()) {
  server.route("POST", "/social/modbot", [this](const FakeRequest& req) { return respond(req); });
}

void ModbotService::answer(Json reply) {
  std::lock_guard lock(mu_);
  next_ = {.body = reply.dump()};
}

void ModbotService::refuse(int status) {
  std::lock_guard lock(mu_);
  // 429 gets the rate-limit text; other statuses, such as 502, get the model text.
  const char* error = status == 429 ? "too many requests, slow down" : "model unavailable";
  next_ = {.status = status, .body = Json{{"error", error}}.dump()};
}

void ModbotService::garbage() {
  std::lock_guard lock(mu_);
  next_ = {.body = "<html>upstream error</html>", .content_type = "text/html"};
}

std::vector<Json> ModbotService::bodies() const {
  std::vector<Json> out;
  for (const FakeRequest& r : server.requests()) out.push_back(parse_json(r.body));
  return out;
}

FakeResponse ModbotService::respond(const FakeRequest&) {
  std::lock_guard lock(mu_);
  return next_;
}

}  // namespace cv::test
