#include "system/image_fetch.hpp"

#include <system_error>

#include "auth/offline_skin.hpp"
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

}  // namespace

std::string fetch_image(const std::string& url) {
  std::string bytes;
  if (auto local = auth::local_skin_for_url(url)) {
    bytes = with_context("read " + local->string(), [&] { return fs::read_file(*local); });
  } else {
    // The page may hand over any address; only web addresses are fetched, and only so much.
    if (!is_http_url(url)) throw Error("fetch " + url, Error("only http and https addresses are fetched"));
    net::HttpRequest req;
    req.url = url;
    req.allow_plain_http = true;
    req.max_body = kMaxImageBytes;
    bytes = net::http_client().send(req).body;
  }
  return "data:image/png;base64," + hash::base64_encode(bytes);
}

}  // namespace cv::system
