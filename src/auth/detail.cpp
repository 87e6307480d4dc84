/*
 * Gives the account code its common request and reply handling: form and JSON bodies are encoded
 * and sent here, and replies are parsed either strictly or with null for a body that is not JSON.
 * None of these functions looks at the HTTP status, so judging a reply is left to the caller.
 */
#include "auth/detail.hpp"

#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::auth::detail {

std::string text_or(const Json& v, const char* key, std::string fallback) {
  auto t = string_member(v, key);
  return t ? *t : std::move(fallback);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // The separator goes before each field except the first, so a=1 and b=2 give "a=1&b=2".
    if (!out.empty()) out += '&';
    out += text::form_component(k);
    out += '=';
    out += text::form_component(v);
  }
  return out;
}

Json reply_json(const net::HttpResponse& r) {
  try {
    return parse_json(r.body);
  } catch (const Error& e) {
    throw Error("error decoding response body: " + e.text());
  }
}

Json reply_json_or_null(const net::HttpResponse& r) {
  try {
    return parse_json(r.body);
  } catch (const Error&) {
    return nullptr;
  }
}

net::HttpResponse post_form(const std::string& url,
                            const std::vector<std::pair<std::string, std::string>>& fields) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = form_encode(fields);
  return net::http_client().send(req);
}

net::HttpResponse post_json(const std::string& url, const Json& body) {
  return net::http_client().send(net::json_request("POST", url, dump_compact(body)));
}

std::pair<std::string, std::string> bearer(const std::string& token) {
  return {"Authorization", "Bearer " + token};
}

bool is_http_url(std::string_view url) {
  auto lower = text::to_lower(url.substr(0, 8));
  return text::starts_with(lower, "http://") || text::starts_with(lower, "https://");
}

}  // namespace cv::auth::detail
