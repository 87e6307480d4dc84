/*
 * Sends local files to the service and opens clips that were shared through it. An upload is
 * streamed from an open descriptor under the signed-in session, with type and size checked on that
 * same descriptor before the request. A shared clip is accepted only under two known address
 * prefixes, cached under a name derived from its address, and then opened from disk.
 */
#include "social/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/events.hpp"
#include "core/services.hpp"
#include "logger/log.hpp"
#include "net/download.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"
#include "social/api.hpp"
#include "social/state.hpp"

namespace cv::social {
namespace {

// Only the last path component is sent: "/home/a/clip.mp4" gives "clip.mp4". A path ending in a
// slash or ".." gives an empty name, which doesn't stop the upload.
std::string upload_name(const std::string& path) {
  const std::filesystem::path p(path);
  const auto name = p.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return text::to_valid_utf8(name.string());
}

bool has_prefix(const std::string& url, const std::string& prefix) {
  return url.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

Json upload_to_social(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw os_error(errno);
  return upload_to_social(std::move(file), path);
}

// Takes over the descriptor, which is closed on every way out, errors included. Being signed out
// throws before the file is looked at.
Json upload_to_social(Fd opened, const std::string& path) {
  const SocialSession session = current_social_session();
  const std::string name = upload_name(path);

  auto file = std::make_shared<Fd>(std::move(opened));
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) throw os_error(errno);
  // Pipes and devices are refused with the directory error too, because st_size is used as the
  // body length and only a regular file gives a dependable one. A file of exactly kUploadLimit
  // bytes still passes.
  if (!S_ISREG(st.st_mode)) throw os_error(EISDIR);
  const uint64_t size = uint64_t(st.st_size);
  if (size > kUploadLimit) throw Error(tr("Soubor je větší než 300 MB", "The file is over 300 MB"));

  log::info("social", "social: uploading {} ({} B)", name, size);
  net::HttpRequest req;
  req.method = "POST";
  req.url = social_base() + "/upload?name=" + percent_encode(name);
  req.headers.push_back(bearer_header(session.token));
  req.body_length = size;
  // Shares ownership of the descriptor, keeping it open as long as any copy of this callable
  // lives. A read interrupted by a signal is retried; 0 means end of file.
  req.body_source = [file](char* buffer, size_t room) -> size_t {
    for (;;) {
      const ssize_t n = ::read(file->get(), buffer, std::min(room, kUploadChunk));
      if (n >= 0) return size_t(n);
      if (errno != EINTR) throw os_error(errno);
    }
  };
  net::HttpResponse res;
  try {
    res = net::http_client().send(req);
  } catch (const Error& e) {
    throw Error(redact_secret(e.text(), session.token));
  }
  return read_social_response(res);
}

// The hash gives 64 hex digits, so the name is 68 characters and valid on disk whatever the
// address contains.
std::string shared_clip_file_name(const std::string& url) {
  // The whole address, query included: links that differ anywhere never share a cache file.
  return hash::sha256_hex(url) + ".mp4";
}

void open_shared_clip(const std::string& url) {
  const std::string site = net::endpoint("SITE") + "/u/";
  const std::string brand = net::endpoint("BRAND") + "/corvane/u/";
  if (!has_prefix(url, site) && !has_prefix(url, brand)) throw Error("only shared clips can be opened");
  // Checked before the download, so a clip isn't fetched when there is no app yet to open it.
  if (!has_app_handle()) throw Error("launcher not ready");

  net::DownloadJob job;
  job.url = url;
  job.dest = data_dir() / "cache" / "shared-clips" / shared_clip_file_name(url);
  if (!net::is_present(job)) {
    try {
      net::download_file(job);
    } catch (const Error& e) {
      throw Error("downloading the clip", e);
    }
  }
  services().app.open_path(job.dest);
}

}  // namespace cv::social
