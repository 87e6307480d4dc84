/*
 * Turns a version document into library paths and download jobs, fetches what they name, and
 * unpacks native libraries from jars. plan_libraries only computes, filtering entries and deriving
 * paths and URLs; prepare_libraries runs it, adds the client jar and logging file, and hands the
 * downloader one job per destination. The natives list of the returned plan has the form
 * extract_natives takes, and those jars must be on disk before that call because it opens each
 * one. Extraction works through one directory descriptor and temporary names, so a library gets
 * its final name only by a rename.
 */
#include "minecraft/libraries.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "core/json_members.hpp"
#include "minecraft/layout.hpp"
#include "minecraft/rules.hpp"
#include "minecraft/versions.hpp"
#include "net/endpoints.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"

namespace cv::minecraft {

namespace stdfs = std::filesystem;

namespace {

// A missing, negative, fractional or textual size yields nothing, so a negative number is never
// converted into a huge unsigned one.
std::optional<uint64_t> size_of(const Json& obj) {
  const Json& v = member_or_null(obj, "size");
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint64_t(v.get<int64_t>());
  return std::nullopt;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not expanded again and the loop ends.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

stdfs::path library_file(const std::string& relative) {
  return fs::safe_join(libraries_dir(), relative, "library path");
}

// The download list without a second job for a destination already listed: two transfers into
// one file would race over its temporary file.
std::vector<net::DownloadJob> unique_destinations(std::vector<net::DownloadJob> jobs) {
  // The first job for a destination wins and the order is kept. This matters for natives jars,
  // which plan_libraries lists without checking for duplicates.
  std::set<stdfs::path> seen;
  std::vector<net::DownloadJob> out;
  out.reserve(jobs.size());
  for (auto& job : jobs) {
    if (seen.insert(job.dest).second) out.push_back(std::move(job));
  }
  return out;
}

}  // namespace

// Splits off the extension first, then up to four colon-separated parts. For example,
// a.b:c:1:x@zip becomes a/b/c/1/c-1-x.zip, and a.b:c:1 becomes a/b/c/1/c-1.jar. Only dots in the
// group turn into slashes; those in the artifact and version stay.
std::string maven_path(std::string_view coordinate) {
  std::string extension = "jar";
  if (auto at = coordinate.find('@'); at != std::string_view::npos) {
    extension = std::string(coordinate.substr(at + 1));
    coordinate = coordinate.substr(0, at);
  }
  std::string parts[4];
  size_t n = 0;
  // A fifth part and anything after it is ignored.
  while (n < 4) {
    auto colon = coordinate.find(':');
    parts[n++] = std::string(coordinate.substr(0, colon));
    if (colon == std::string_view::npos) break;
    coordinate.remove_prefix(colon + 1);
  }
  std::string group = parts[0];
  replace_all(group, ".", "/");
  const std::string &artifact = parts[1], &version = parts[2], &classifier = parts[3];
  std::string out = group + "/" + artifact + "/" + version + "/" + artifact + "-" + version;
  if (n >= 4) out += "-" + classifier;
  return out + "." + extension;
}

std::string default_library_base() { return net::endpoint("LIBRARIES") + "/"; }
std::string forge_base() { return net::endpoint("FORGE_MAVEN") + "/"; }
std::string maven_central_base() { return net::endpoint("MAVEN_CENTRAL") + "/maven2/"; }

PreparedLibraries plan_libraries(const Json& doc) {
  PreparedLibraries out;
  std::set<stdfs::path> library_paths;
  const std::string default_base = default_library_base();
  const std::string forge = forge_base();
  const std::vector<std::string> fallbacks = {forge, maven_central_base(), default_base};
  const Json& libraries = member_or_null(doc, "libraries");
  if (!libraries.is_array()) return out;

  for (const Json& lib : libraries) {
    // A non-object entry names nothing that could be fetched or put on the classpath.
    if (!lib.is_object()) continue;
    if (!matches_rules(member_or_null(lib, "rules"))) continue;
    // Only an explicit false drops the library; a missing or non-boolean value keeps it.
    if (const Json& req = member_or_null(lib, "clientreq"); req.is_boolean() && !req.get<bool>()) continue;
    const std::string name = string_member(lib, "name").value_or("");
    const Json& downloads = member_or_null(lib, "downloads");

    // A library with a linux natives entry gets its classifier jar planned here, for unpacking and
    // not for the classpath.
    if (auto linux = string_member(member_or_null(lib, "natives"), "linux")) {
      std::string classifier = *linux;
      replace_all(classifier, "${arch}", "64");
      const Json& entry = member_or_null(member_or_null(downloads, "classifiers"), classifier.c_str());
      // Allocated once and never freed, so the reference stays valid even while static objects are
      // destroyed at exit.
      static const Json& kNone = *new Json;
      const Json& usable = entry.is_object() ? entry : kNone;
      // Without a listed path the classifier becomes the fourth coordinate part: g:a:1 with
      // natives-linux gives g/a/1/a-1-natives-linux.jar.
      std::string relative = string_member(usable, "path").value_or(maven_path(name + ":" + classifier));
      std::string url =
          string_member(usable, "url").value_or(string_member(lib, "url").value_or(default_base) + relative);
      net::DownloadJob job{url, {}, library_file(relative), size_of(usable), string_member(usable, "sha1")};
      out.natives.push_back(job.dest);
      out.downloads.push_back(std::move(job));
      // With no main artifact the library consists of natives alone. Going on would derive a plain
      // jar from its name and put that on the classpath.
      if (member_or_null(downloads, "artifact").is_null()) continue;
    }

    const Json& artifact = member_or_null(downloads, "artifact");
    std::string relative = string_member(artifact, "path").value_or(maven_path(name));
    stdfs::path path = library_file(relative);
    // The first library that resolves to a path keeps its classpath position; a later one adds
    // neither a job nor a second entry.
    if (!library_paths.insert(path).second) continue;

    net::DownloadJob job{{}, {}, path, size_of(artifact), string_member(artifact, "sha1")};
    if (auto url = string_member(artifact, "url")) {
      job.url = *url;
    } else {
      std::string base = string_member(lib, "url").value_or(default_base);
      // The legacy address has no trailing slash, so the one on the Forge base is cut off before
      // the swap; otherwise a base that continues with a slash would end up with two.
      replace_all(base, kLegacyForgeUrl, std::string_view(forge).substr(0, forge.size() - 1));
      if (!text::ends_with(base, "/")) base += "/";
      job.url = base + relative;
      // Mirrors are added only when the URL was derived from a base, since the same relative path
      // then applies to each repository. The base already in use is left out.
      for (const auto& fallback : fallbacks) {
        if (fallback != base) job.mirrors.push_back(fallback + relative);
      }
    }
    // An explicit empty URL produces no job, yet the path still joins the classpath, so that file
    // has to get there by other means.
    if (!job.url.empty()) out.downloads.push_back(std::move(job));
    out.classpath.push_back(path);
  }
  return out;
}

PreparedLibraries prepare_libraries(const std::string& version_id, const Task& task, const Json& doc) {
  DataFolderUse use;
  PreparedLibraries plan = plan_libraries(doc);
  // The client jar and logging jobs go into this copy, so the returned plan keeps library and
  // natives jobs only.
  std::vector<net::DownloadJob> jobs = plan.downloads;

  const std::string jar_id = client_jar_id(version_id);
  const stdfs::path jar_path = client_jar_path(jar_id);
  Json loaded;
  // When the jar belongs to another version, its download entry is read from that version's own
  // document and not from the one passed in.
  if (jar_id != version_id) loaded = load_version_json(jar_id);
  const Json& client_doc = jar_id == version_id ? doc : loaded;
  const Json& client = member_or_null(member_or_null(client_doc, "downloads"), "client");
  if (auto url = string_member(client, "url")) {
    jobs.push_back({*url, {}, jar_path, size_of(client), string_member(client, "sha1")});
  } else {
    std::error_code ec;
    // Without a URL, a jar already on disk is enough. A failed existence check counts as missing
    // instead of throwing a filesystem error.
    if (!stdfs::exists(jar_path, ec)) {
      throw Error(tr("Chybí client jar pro ", "Missing client jar for ") + jar_id);
    }
  }

  const Json& file = member_or_null(member_or_null(member_or_null(doc, "logging"), "client"), "file");
  if (file.is_object()) {
    stdfs::path dest =
        join_plain_name(assets_dir() / "log_configs", string_member(file, "id").value_or("client.xml"),
                        "logging configuration");
    jobs.push_back(
        {string_member(file, "url").value_or(""), {}, dest, std::nullopt, string_member(file, "sha1")});
  }

  net::download_many(unique_destinations(std::move(jobs)), kLibraryDownloadLimit, task,
                     tr("Stahuji knihovny", "Downloading libraries"));
  return plan;
}

namespace {

struct ZipCloser {
  // Discarding closes the archive without writing anything back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

ZipPtr open_zip(const stdfs::path& jar) {
  int fd = ::open(jar.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("open " + jar.string(), os_error(errno));
  int err = 0;
  // On success the archive owns the descriptor and closes it later; on failure it still belongs to
  // this function, hence the close below.
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &err);
  if (!z) {
    ::close(fd);
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string reason = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw Error("read zip " + jar.string(), Error(reason));
  }
  return ZipPtr(z);
}

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// For liba.so this gives .liba.so.tmp- followed by 16 hexadecimal digits. Each thread has its own
// generator, so no lock is needed.
std::string temp_name(std::string_view leaf) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".{}.tmp-{:016x}", leaf, rng());
}

// The natives folder, opened without following a link: a folder that is itself a link to
// elsewhere is refused rather than written through.
Fd open_natives_dir(const stdfs::path& target) {
  // This check gives a clear error for an existing link, while O_NOFOLLOW below catches one put in
  // place between the check and the open.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    throw Error("natives folder " + target.string() + " is a link; nothing is written through it");
  }
  fs::create_dirs(target);
  Fd dir(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) throw Error("open " + target.string(), os_error(errno));
  return dir;
}

// Streams one entry into a new file of a unique name (created exclusively, never through a
// link) and renames it to `leaf`, replacing whatever file stood there. The entry may not grow
// past kMaxNativeLibraryBytes, whatever the archive's directory declares.
void write_entry(zip_t* z, zip_uint64_t index, std::optional<uint64_t> declared, int dir,
                 const std::string& leaf, const stdfs::path& dest, const stdfs::path& jar, const char* name) {
  const std::string what = "read " + std::string(name) + " in " + jar.string();
  auto too_large = [&] {
    return Error(what,
                 Error(fmt::format("a native library may be at most {} MiB", kMaxNativeLibraryBytes >> 20)));
  };
  // An oversized declaration fails before any file is created; the running total below covers
  // entries that declare too little or nothing.
  if (declared && *declared > kMaxNativeLibraryBytes) throw too_large();
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(z, index, 0));
  if (!f) throw Error(what, Error(zip_error_strerror(zip_get_error(z))));

  std::string tmp;
  Fd out;
  // A name already taken is retried with a fresh one, nine tries in all; any other error fails at
  // once.
  for (int attempt = 0; out.get() < 0; ++attempt) {
    tmp = temp_name(leaf);
    out = Fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0 && (errno != EEXIST || attempt >= 8))
      throw Error("write " + dest.string(), os_error(errno));
  }
  try {
    std::vector<char> buf(64 * 1024);
    uint64_t total = 0;
    for (;;) {
      zip_int64_t got = zip_fread(f.get(), buf.data(), buf.size());
      if (got < 0) throw Error(what, Error(zip_error_strerror(zip_file_get_error(f.get()))));
      if (got == 0) break;
      total += uint64_t(got);
      // Checked before the chunk is written, so the temporary file never exceeds the limit.
      if (total > kMaxNativeLibraryBytes) throw too_large();
      // A write may accept only part of the chunk, so the loop advances by what was taken until
      // nothing is left.
      for (const char* p = buf.data(); got > 0;) {
        ssize_t n = ::write(out.get(), p, size_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error("write " + dest.string(), os_error(errno));
        p += n;
        got -= n;
      }
    }
    if (declared && total != *declared) throw Error(what, Error("short read"));
    // Synced before the rename, so a power cut never leaves an empty library of the right name.
    if (::fsync(out.get()) != 0) throw Error("write " + dest.string(), os_error(errno));
    // The descriptor is released first so that its owner does not close it a second time, and a
    // close error is still reported.
    if (::close(out.release()) != 0) throw Error("write " + dest.string(), os_error(errno));
    // Both names lie in the same open folder, so the rename swaps the finished file in as one
    // step.
    if (::renameat(dir, tmp.c_str(), dir, leaf.c_str()) != 0)
      throw Error("write " + dest.string(), os_error(errno));
  } catch (...) {
    ::unlinkat(dir, tmp.c_str(), 0);
    throw;
  }
}

}  // namespace

void extract_natives(const std::vector<stdfs::path>& jars, const stdfs::path& target) {
  DataFolderUse use;
  const Fd dir = open_natives_dir(target);
  // Names already settled in this run: the first entry of a name decides, so a later entry
  // flattened to the same name never replaces it (nor does the size check below).
  std::set<std::string, std::less<>> settled;
  for (const auto& jar : jars) {
    ZipPtr z = open_zip(jar);
    zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(z.get(), zip_uint64_t(i), 0, &st) != 0 || !st.name) continue;
      std::string_view name = st.name;
      if (name.empty() || name.back() == '/' || name.back() == '\\' || text::starts_with(name, "META-INF"))
        continue;
      // Folders inside the jar are flattened; a last component that is not a plain name is skipped.
      std::string_view last =
          name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
      if (last.empty() || last == "." || last == "..") continue;
      // The name is settled before the disk is looked at, so it counts as decided even when the
      // existing file is kept. With x64/liba.so followed by x86/liba.so, only the first is
      // considered.
      if (!settled.emplace(last).second) continue;
      const std::string leaf(last);
      const stdfs::path dest = target / leaf;
      const std::optional<uint64_t> declared =
          (st.valid & ZIP_STAT_SIZE) ? std::optional<uint64_t>(st.size) : std::nullopt;

      struct stat have {};
      // The entry itself is examined, not a link's target, so a link counts as something other
      // than a regular file and stays.
      if (::fstatat(dir.get(), leaf.c_str(), &have, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only a regular file cut short by an earlier failure is replaced; anything else stays.
        if (!S_ISREG(have.st_mode)) continue;
        if (uint64_t(have.st_size) == declared.value_or(0)) continue;
      }
      write_entry(z.get(), zip_uint64_t(i), declared, dir.get(), leaf, dest, jar, st.name);
    }
  }
}

}  // namespace cv::minecraft
