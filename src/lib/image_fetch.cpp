/*
 * Turns an image address into a data URL. A skin address of the social service is read from the
 * local skins folder when a copy exists there; other addresses, and skins without a copy, are
 * fetched over HTTP with a size limit.
 */
#include "lib/image_fetch.hpp"

#include <system_error>

#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv {

namespace {

// Without separators, and without a leading dot that would allow "..", the name cannot point
// outside the skins folder: "a/b.png" is refused.
bool is_skin_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool is_http_url(const std::string& url) {
  return text::starts_with(text::to_lower(url.substr(0, 8)), "https://") ||
         text::starts_with(text::to_lower(url.substr(0, 7)), "http://");
}

}  // namespace

std::optional<std::filesystem::path> local_skin_for_url(const std::string& url) {
  const std::string prefix = net::endpoint("SOCIAL") + "/u/skins/";
  if (!url.starts_with(prefix)) return std::nullopt;
  const std::string name = url.substr(prefix.size());
  if (!is_skin_file_name(name)) return std::nullopt;
  const std::filesystem::path file = data_dir() / "skins" / name;
  std::error_code ec;
  // With the error code overload, an unreadable path counts as no local copy instead of throwing.
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::string fetch_image(const std::string& url) {
  std::string bytes;
  if (auto local = local_skin_for_url(url)) {
    bytes = with_context("read " + local->string(), [&] { return fs::read_file(*local); });
  } else {
    // The page may hand over any address; only web addresses are fetched, and only so much.
    if (!is_http_url(url)) throw Error("fetch " + url, Error("only http and https addresses are fetched"));
    net::HttpRequest req;
    req.url = url;
    req.allow_plain_http = true;
    req.max_body = kMaxImageBytes;
    // The status is not examined, so the body of an error page is encoded too.
    bytes = net::http_client().send(req).body;
  }
  // The type is fixed as PNG whatever the bytes are.
  return "data:image/png;base64," + hash::base64_encode(bytes);
}

}  // namespace cv
