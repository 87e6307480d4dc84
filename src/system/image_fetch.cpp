#include "system/image_fetch.hpp"

#include <system_error>

#include "auth/offline_skin.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::system {

namespace {

bool is_http_url(const std::string& url) {
  return text::starts_with(text::to_lower(url.substr(0, 8)), "https://") ||
         text::starts_with(text::to_lower(url.substr(0, 7)), "http://");
}

bool starts_with_bytes(const std::string& s, std::string_view prefix, size_t at = 0) {
  return s.size() >= at + prefix.size() && std::string_view(s).substr(at, prefix.size()) == prefix;
}

}  // namespace

bool is_picture(const std::string& bytes) {
  using namespace std::string_view_literals;
  return starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"sv) || starts_with_bytes(bytes, "\xff\xd8\xff"sv) ||
         starts_with_bytes(bytes, "GIF87a"sv) || starts_with_bytes(bytes, "GIF89a"sv) ||
         (starts_with_bytes(bytes, "RIFF"sv) && starts_with_bytes(bytes, "WEBP"sv, 8));
}

std::string fetch_image(const std::string& url) {
  std::string bytes;
  if (auto local = auth::local_skin_for_url(url)) {
    bytes = with_context("read " + local->string(), [&] { return fs::read_file(*local); });
  } else {
    // The page may hand over any address: only public web addresses are fetched, only a
    // successful answer counts, only a picture comes back, and only so much of it.
    if (!is_http_url(url)) throw Error("fetch " + url, Error("only http and https addresses are fetched"));
    net::HttpRequest req;
    req.url = url;
    req.allow_plain_http = true;
    // A service address the user pointed elsewhere (a mirror, maybe on the local network) is
    // theirs: pictures from it are fetched like the launcher's own requests to it.
    req.public_only = !net::is_overridden_origin(url);
    req.max_body = kMaxImageBytes;
    net::HttpResponse res = with_context("fetch " + url, [&] { return net::http_client().send(req); });
    if (!res.ok()) throw Error("fetch " + url, Error(net::status_text(res.status)));
    if (!is_picture(res.body))
      throw Error("fetch " + url, Error("the answer is not a picture (PNG, JPEG, GIF or WebP)"));
    bytes = std::move(res.body);
  }
  return "data:image/png;base64," + hash::base64_encode(bytes);
}

}  // namespace cv::system
