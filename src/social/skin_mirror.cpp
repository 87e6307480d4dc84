/*
 * Brings the service's copy of an offline account's skin in line with the local one: a PNG found
 * under the skins folder is uploaded, and with no such file the copy is deleted. The account must
 * match the signed-in session. After either request succeeds the cached /skins answers are
 * dropped, so that later reads fetch the new state.
 */
#include "social/skin_mirror.hpp"

#include <cstring>

#include "auth/offline_skin.hpp"
#include "logger/log.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"
#include "social/api.hpp"
#include "social/state.hpp"

namespace cv::social {
namespace {

void put_skin(const std::filesystem::path& file, bool slim) {
  const std::string png = fs::read_file(file);
  const SocialSession session = current_social_session();
  net::HttpRequest req;
  req.method = "PUT";
  req.url = social_base() + "/skin?slim=" + (slim ? "true" : "false");
  req.headers.push_back(bearer_header(session.token));
  // Raw bytes without a content type; a 401 here leaves the session alone.
  size_t sent = 0;
  req.body_length = png.size();
  // Hands out the PNG piece by piece: 10 bytes through a 4-byte buffer go as 4, 4, 2, and then 0
  // for the end. The captures are references, so png and sent must outlive the send.
  req.body_source = [&png, &sent](char* buffer, size_t size) {
    const size_t n = std::min(size, png.size() - sent);
    std::memcpy(buffer, png.data() + sent, n);
    sent += n;
    return n;
  };
  net::HttpResponse res;
  try {
    res = net::http_client().send(req);
  } catch (const Error& e) {
    throw Error(redact_secret(e.text(), session.token));
  }
  read_social_response(res);
}

}  // namespace

std::optional<std::filesystem::path> local_skin_for_url(const std::string& url) {
  const std::string prefix = auth::offline_skin_prefix();
  if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string name = url.substr(prefix.size());
  // Without slashes or a leading dot the name can't leave the skins folder: "ab12.png" passes,
  // while "a/b.png" and ".." are refused.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!ok) return std::nullopt;
  }
  if (name.empty() || name.front() == '.') return std::nullopt;
  const auto path = data_dir() / "skins" / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

void upload_skin_to_social(const auth::Account& account) {
  if (account.kind == "msa") return;
  const auto uuid = social_signed_in_uuid();
  // The two uuids may be written with or without dashes, so both are stripped before comparing.
  if (!uuid || without_dashes(*uuid) != without_dashes(account.uuid)) return;
  try {
    if (const auto path = local_skin_for_url(account.skinUrl)) {
      put_skin(*path, account.skinVariant == "SLIM");
    } else {
      social_request("DELETE", "/skin");
    }
    drop_social_cache("/skins");
  } catch (...) {
    log::warn("social", "social: skin upload failed: {}", current_error().text());
  }
}

}  // namespace cv::social
