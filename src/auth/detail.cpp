#include "auth/detail.hpp"

#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::auth::detail {

std::optional<std::string> text_at(const Json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string text_or(const Json& v, const char* key, std::string fallback) {
  auto t = text_at(v, key);
  return t ? *t : std::move(fallback);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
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
  net::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = dump_compact(body);
  return net::http_client().send(req);
}

std::pair<std::string, std::string> bearer(const std::string& token) {
  return {"Authorization", "Bearer " + token};
}

std::optional<std::string> base64url_decode(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(s.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero, as in a canonical encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

bool is_http_url(std::string_view url) {
  auto lower = text::to_lower(url.substr(0, 8));
  return text::starts_with(lower, "http://") || text::starts_with(lower, "https://");
}

}  // namespace cv::auth::detail
