#include "java/java.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/events.hpp"
#include "core/json_members.hpp"
#include "core/runtime.hpp"
#include "logger/log.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "platform/tree.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"

namespace cv::java {

namespace stdfs = std::filesystem;

uint32_t java_major_version(const Json& version) {
  if (version.is_object()) {
    auto jv = version.find("javaVersion");
    if (jv != version.end() && jv->is_object()) {
      auto mv = jv->find("majorVersion");
      if (mv != jv->end() && mv->is_number_unsigned() && mv->get<uint64_t>() <= UINT32_MAX) {
        return mv->get<uint32_t>();
      }
    }
  }
  return 8;
}

uint32_t runtime_major_for(uint32_t requested) {
  if (requested <= 8) return 8;
  if (requested <= 17) return 17;
  return requested;
}

stdfs::path runtime_dir(uint32_t major) { return data_dir() / "java" / std::to_string(major); }

std::optional<stdfs::path> find_java_binary(const stdfs::path& folder) {
  std::error_code ec;
  auto direct = folder / "bin" / "java";
  if (stdfs::exists(direct, ec)) return direct;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto candidate = it->path() / "bin" / "java";
    std::error_code ec2;
    if (stdfs::exists(candidate, ec2)) return candidate;
  }
  return std::nullopt;
}

namespace {

// What the service publishes for the archive that the binary path serves.
struct Published {
  std::string sha256;
  std::optional<uint64_t> size;  // the archive's length, when the record gives one
};

Published published_archive(uint32_t m) {
  const std::string url = net::endpoint("ADOPTIUM") + "/v3/assets/latest/" + std::to_string(m) +
                          "/hotspot?architecture=x64&image_type=jre&os=linux&vendor=eclipse";
  net::HttpRequest req;
  req.url = url;
  req.max_body = 16 * 1024 * 1024;
  auto resp = net::http_client().send(req);
  // One string for every candidate, returned in place: g++ 12 misreads a moved-out loop local
  // as an out-of-bounds copy in optimised builds.
  std::string sum;
  if (!resp.ok()) {
    throw Error(tr(fmt::format("Java {} se nepodařilo stáhnout ({})", m, net::status_text(resp.status)),
                   fmt::format("Couldn't download Java {} ({})", m, net::status_text(resp.status))));
  }
  const Error none(
      tr(fmt::format("Ke stažení Javy {} chybí kontrolní součet, Java nebyla nainstalována", m),
         fmt::format("The download of Java {} has no published checksum; it was not installed", m)));
  Json doc;
  try {
    doc = parse_json(resp.body);
  } catch (const Error&) {
    throw none;
  }
  if (!doc.is_array()) throw none;
  for (const auto& asset : doc) {
    if (!asset.is_object()) continue;
    auto bin = asset.find("binary");
    if (bin == asset.end() || !bin->is_object()) continue;
    if (text_of(*bin, "os") != "linux" || text_of(*bin, "architecture") != "x64" ||
        text_of(*bin, "image_type") != "jre" || text_of(*bin, "jvm_impl") != "hotspot") {
      continue;
    }
    if (bin->contains("heap_size") && text_of(*bin, "heap_size") != "normal") continue;
    auto pkg = bin->find("package");
    if (pkg == bin->end() || !pkg->is_object()) continue;
    sum = text::to_lower(text_of(*pkg, "checksum"));
    if (sum.size() == 64 && sum.find_first_not_of("0123456789abcdef") == std::string::npos) {
      std::optional<uint64_t> size;
      if (auto sz = pkg->find("size"); sz != pkg->end() && sz->is_number_unsigned())
        size = sz->get<uint64_t>();
      return Published{sum, size};
    }
  }
  throw none;
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(std::string_view d) { EVP_DigestUpdate(ctx_.get(), d.data(), d.size()); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &n);
    return text::hex(md, n);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// Streams the runtime archive into `archive` (a new file of this call's own), hashing as it
// goes; returns the SHA-256. A body longer than the published size is cut at once.
std::string download_archive(uint32_t m, const Task& task, const std::string& label,
                             std::optional<uint64_t> published_size, fs::TempFile& archive) {
  net::HttpRequest req;
  req.url = net::endpoint("ADOPTIUM") + "/v3/binary/latest/" + std::to_string(m) +
            "/ga/linux/x64/jre/hotspot/normal/eclipse";
  req.follow_redirects = true;
  req.file_transfer = true;
  req.max_body = 1024 * 1024;  // an error page is collected, never a runtime

  Sha256 sha;
  uint64_t received = 0;
  uint64_t announced = 0;  // the length the final response states exactly, else 0
  std::optional<Error> write_error;
  bool oversize = false;
  req.on_head = [&](const net::HttpResponse& head) {
    announced = 0;
    if (!head.ok()) return;
    if (auto cl = head.header("content-length")) {
      const std::string& v = *cl;
      uint64_t n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec == std::errc() && p == v.data() + v.size() && !v.empty()) announced = n;
    }
  };
  req.on_body = [&](std::string_view piece) {
    if (published_size && piece.size() > *published_size - received) {
      oversize = true;
      return false;
    }
    try {
      archive.write(piece);
    } catch (...) {
      write_error = current_error();
      return false;
    }
    sha.update(piece);
    received += piece.size();
    task.progress(label, received, std::max(received, announced));
    return true;
  };
  net::HttpResponse resp;
  try {
    resp = net::http_client().send(req);
  } catch (const Error&) {
    if (write_error) throw *write_error;
    if (oversize)
      throw Error(fmt::format("the archive is larger than the published {} bytes", *published_size));
    throw;
  }
  if (!resp.ok()) {
    throw Error(tr(fmt::format("Java {} se nepodařilo stáhnout ({})", m, net::status_text(resp.status)),
                   fmt::format("Couldn't download Java {} ({})", m, net::status_text(resp.status))));
  }
  return sha.hex();
}

// One install per version at a time in the process. Never destroyed: install tasks may still run
// while the process exits.
std::mutex& lock_for(uint32_t m) {
  struct Locks {
    std::mutex guard;
    std::map<uint32_t, std::unique_ptr<std::mutex>> by_version;
  };
  static Locks* locks = new Locks;
  std::lock_guard g(locks->guard);
  auto& slot = locks->by_version[m];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

stdfs::path ensure_java(const Task& task, uint32_t requested) {
  const uint32_t m = runtime_major_for(requested);
  if (auto found = find_java_binary(runtime_dir(m))) return *found;

  DataFolderUse use;
  const stdfs::path dir = use.dir() / "java" / std::to_string(m);
  // Two calls for one version share the folder: the second waits and then takes what the first
  // installed.
  std::lock_guard hold(lock_for(m));
  if (auto found = find_java_binary(dir)) return *found;

  const std::string label = tr(fmt::format("Stahuji Javu {}", m), fmt::format("Downloading Java {}", m));
  task.progress(label, 0, 1);

  const Published published = published_archive(m);
  // The archive lives only as long as this call, under a name of its own: whatever happens next,
  // nothing of it is left in cache/.
  const stdfs::path cache = use.dir() / "cache";
  fs::create_dirs(cache);
  fs::TempFile archive(cache / fmt::format("java-{}.tar.gz", m), "part");
  const std::string actual = download_archive(m, task, label, published.size, archive);
  if (actual != published.sha256) {
    throw Error(
        tr(fmt::format("Stažená Java {} neodpovídá kontrolnímu součtu, Java nebyla nainstalována", m),
           fmt::format("The download of Java {} doesn't match its checksum; it was not installed", m)),
        Error(fmt::format("sha256 mismatch ({} != {})", actual, published.sha256)));
  }

  task.progress(tr(fmt::format("Rozbaluji Javu {}", m), fmt::format("Unpacking Java {}", m)), 0, 1);
  // Unpacked beside the final folder and renamed over it only when whole, so an interrupted or
  // failed unpack is never mistaken for a runtime. The staging folder is made new: a link left
  // in its place is removed, never followed.
  const stdfs::path staging = dir.parent_path() / fmt::format(".{}.unpacking", m);
  task.run_blocking([&] {
    std::error_code ec;
    stdfs::remove_all(staging, ec);
    fs::create_dirs(dir.parent_path());
    if (::mkdir(staging.c_str(), 0777) != 0) throw os_error(errno);
    try {
      extract_java_archive(archive.path(), staging);
    } catch (...) {
      stdfs::remove_all(staging, ec);
      throw;
    }
    with_context("install java " + dir.string(), [&] {
      fs::sync_tree(staging);
      stdfs::remove_all(dir);
      stdfs::rename(staging, dir);
      // The rename itself reaches the disk before the runtime is taken as installed.
      fs::sync_folder_of(dir);
    });
  });

  if (auto found = find_java_binary(dir)) {
    log::info("java", "Java {} installed in {}", m, dir.string());
    return *found;
  }
  throw Error(tr(fmt::format("Java {} se po rozbalení nenašla", m),
                 fmt::format("Java {} wasn't found after unpacking", m)));
}

}  // namespace cv::java
