/*
 * Installs a mod loader for a game version and yields the version id to launch. install_loader
 * makes sure of the game's own version file, settles the loader version and picks one of two
 * routes. Fabric and Quilt need only a profile fetched and stored as a version file. Forge and
 * NeoForge need an installer jar, which is checked against its published SHA-1 and then either run
 * with Java or, when it has no version.json, unpacked by install_legacy_forge. On each route the
 * id comes from the loader's own JSON, and failures are thrown as Error.
 */
#include "loaders/install.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "core/events.hpp"
#include "java/java.hpp"
#include "loaders/process.hpp"
#include "loaders/versions.hpp"
#include "logger/log.hpp"
#include "minecraft/layout.hpp"
#include "minecraft/libraries.hpp"
#include "minecraft/versions.hpp"
#include "net/download.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"

namespace cv::loaders {

namespace stdfs = std::filesystem;

namespace {

// Takes the first stable entry in list order, or the first entry when none is stable. For a list
// of A (unstable), B (stable), C (stable) the answer is B, but Forge for 1.8.9 ignores the stable
// flag and would take A.
std::string choose_version(const std::string& loader, const std::string& game) {
  const auto list = list_loader_versions(loader, game);
  if (loader == "forge" && game == "1.8.9") {
    if (list.empty()) throw Error(tr("Forge pro 1.8.9 nenalezen", "Forge for 1.8.9 not found"));
    return list.front().version;
  }
  if (list.empty()) {
    throw Error(tr(fmt::format("{} pro {} neexistuje", loader, game),
                   fmt::format("{} doesn't exist for {}", loader, game)));
  }
  for (const auto& v : list) {
    if (v.stable) return v.version;
  }
  return list.front().version;
}

std::string resolve_version(const std::string& loader, const std::string& game,
                            const std::optional<std::string>& given) {
  // A given version is used without looking it up in the list, so a wrong one shows only when its
  // download fails.
  if (given && !given->empty()) return *given;
  return choose_version(loader, game);
}

// Stores the profile from the meta service unchanged as a version file, named by the id inside it.
// The id must therefore be checked before anything is written. No installer and no Java are
// involved.
std::string fabric_or_quilt(const std::string& loader, const std::string& game, const std::string& version) {
  const std::string url =
      loader == "fabric" ? net::endpoint("FABRIC_META") + "/v2/versions/loader/" + text::path_segment(game) +
                               "/" + text::path_segment(version) + "/profile/json"
                         : net::endpoint("QUILT_META") + "/v3/versions/loader/" + text::path_segment(game) +
                               "/" + text::path_segment(version) + "/profile/json";
  const Json profile = net::get_json(url);
  if (!profile.is_object() || !profile.contains("id") || !profile["id"].is_string())
    throw Error("bad profile");
  const std::string id = profile["id"].get<std::string>();
  write_json(minecraft::version_json_path(id), profile);
  return id;
}

struct ZipDiscard {
  // Archives here are opened read-only, so closing by discarding loses nothing.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipDiscard>;

int open_file(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error(errno);
  return fd;
}

// Reads an open file as a zip archive (taking the descriptor); failures are the reader's.
Zip zip_from(int fd) {
  int err = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &err);
  // zip_fdopen takes over the descriptor only when it succeeds; after a failure it still has to be
  // closed here.
  if (!z) {
    ::close(fd);
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    // The message text belongs to ze, so the Error is built before zip_error_fini releases it.
    Error e(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    throw e;
  }
  return Zip(z);
}

std::string read_entry(zip_t* z, zip_int64_t index) {
  zip_stat_t st;
  if (zip_stat_index(z, zip_uint64_t(index), 0, &st) != 0) throw Error(zip_strerror(z));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(z, zip_uint64_t(index), 0), zip_fclose);
  if (!f) throw Error(zip_strerror(z));
  std::string out;
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    // A read error throws, so a partly read entry is never returned as if it were whole.
    if (n < 0) throw Error(zip_file_strerror(f.get()));
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// The SHA-1 the repository publishes beside an artifact ("<url>.sha1"); some repositories add
// the file name after the digest.
std::string published_sha1(const std::string& loader, const std::string& url) {
  // Built up front because a failed request, an empty answer and a malformed digest all report
  // this same message.
  const Error none(tr(fmt::format("Installer {} nemá zveřejněný kontrolní součet, nebyl spuštěn", loader),
                      fmt::format("The {} installer has no published checksum; it was not run", loader)));
  net::HttpRequest req;
  req.url = url + ".sha1";
  req.max_body = 4096;
  const auto resp = net::http_client().send(req);
  if (!resp.ok())
    throw Error(none.message(), Error("GET " + req.url + " -> " + net::status_text(resp.status)));
  auto words = text::split_whitespace(resp.body);
  if (words.empty()) throw none;
  // Lowered first, because the digit check below and the callers' comparisons are case-sensitive.
  // A SHA-1 is 20 bytes, hence exactly 40 hex digits.
  std::string sum = text::to_lower(words.front());
  if (sum.size() != 40 || sum.find_first_not_of("0123456789abcdef") != std::string::npos) throw none;
  return sum;
}

// Downloads the installer unless a cached copy matches the published checksum.
void fetch_installer(const std::string& loader, const std::string& url, const stdfs::path& installer) {
  // Asked for even when a cached copy exists, so a Forge or NeoForge install needs the repository
  // to answer each time.
  const std::string expected = published_sha1(loader, url);
  if (fs::entry_exists(installer)) {
    // Stays empty when the file cannot be hashed, so an unreadable cached copy counts as a
    // mismatch and is replaced.
    std::string actual;
    try {
      actual = hash::sha1_file(installer);
    } catch (const Error&) {
    }
    if (actual != expected) {
      log::warn("loaders", "cached installer {} does not match its checksum; downloading it again",
                installer.string());
      std::error_code ec;
      // A failed removal is ignored here; the hash check after the download still decides whether
      // the file may be used.
      stdfs::remove(installer, ec);
    }
  }
  net::download_file({url, {}, installer, std::nullopt, expected});
  // The downloader checks what it fetches; this guards the copy that is about to run.
  if (hash::sha1_file(installer) != expected) {
    std::error_code ec;
    stdfs::remove(installer, ec);
    throw Error(
        tr(fmt::format("Installer {} neodpovídá zveřejněnému kontrolnímu součtu, nebyl spuštěn", loader),
           fmt::format("The {} installer doesn't match its published checksum; it was not run", loader)));
  }
}

// Fetches and checks the installer, reads the version id from it, then runs it unless that version
// file already exists. The order matters: the id is known only from the jar, and the jar is opened
// only after its checksum matched.
std::string forge_or_neoforge(const std::string& loader, const std::string& game, const Task& task,
                              const std::string& version) {
  const std::string seg = text::path_segment(version);
  const std::string url = loader == "forge"
                              ? net::endpoint("FORGE_MAVEN") + "/net/minecraftforge/forge/" + seg +
                                    "/forge-" + seg + "-installer.jar"
                              : net::endpoint("NEOFORGE_MAVEN") + "/releases/net/neoforged/neoforge/" + seg +
                                    "/neoforge-" + seg + "-installer.jar";
  // Installers are cached by loader and version: "neoforge" with "21.1.5" is kept as
  // neoforge-21.1.5-installer.jar, so different versions never replace one another.
  const stdfs::path installers = minecraft::cache_dir() / "installers";
  const stdfs::path installer = minecraft::join_plain_name(
      installers, fmt::format("{}-{}-installer.jar", loader, version), "installer");

  task.progress(
      tr(fmt::format("Stahuji {} installer", loader), fmt::format("Downloading the {} installer", loader)), 0,
      1);
  fetch_installer(loader, url, installer);

  std::string id;
  {
    const int fd = open_file(installer);
    // The lambda lets an unreadable archive be reported with a clearer message while jar is still
    // initialised in one step. The enclosing block closes the archive before the installer is run.
    Zip jar = [&] {
      try {
        return zip_from(fd);
      } catch (const Error& e) {
        throw Error(tr("installer není platný jar", "the installer isn't a valid jar"), e);
      }
    }();
    const zip_int64_t index = zip_name_locate(jar.get(), "version.json", 0);
    if (index < 0) {
      // Closes this handle first, since install_legacy_forge opens the same file again.
      jar.reset();
      return install_legacy_forge(installer, game);
    }
    const Json doc = parse_json(read_entry(jar.get(), index));
    if (!doc.is_object() || !doc.contains("id") || !doc["id"].is_string()) throw Error("version.json bez id");
    id = doc["id"].get<std::string>();
  }

  const stdfs::path version_file = minecraft::version_json_path(id);
  // An existing version file counts as a finished install, so Java is not started again.
  if (fs::entry_exists(version_file)) return id;

  const stdfs::path meta = minecraft::meta_dir();
  fs::create_dirs(meta);
  // The installer expects a launcher profile file in its target folder. An existing one is left
  // alone, so profiles already in it survive.
  if (!fs::entry_exists(meta / "launcher_profiles.json")) {
    fs::write_file_atomic(meta / "launcher_profiles.json", R"({"profiles":{}})");
  }

  // Relies on install_loader having made sure of the game's version file; the same document
  // supplies the libraries and the Java major version.
  const Json game_doc = minecraft::load_version_json(game);
  minecraft::prepare_libraries(game, task, game_doc);

  const stdfs::path java = java::ensure_java(task, java::java_major_version(game_doc));
  // Prefers the program named java beside the one ensure_java returned, and falls back to the
  // returned path when there is none.
  stdfs::path program = java.parent_path() / "java";
  if (!fs::entry_exists(program)) program = java;

  task.progress(
      tr(fmt::format("Instaluji {} {}", loader, version), fmt::format("Installing {} {}", loader, version)),
      0, 1);
  log::info("loaders", "running the {} {} installer", loader, version);
  // The installer starts in its own folder, so a relative data folder would no longer lead
  // anywhere from there: every path it gets is made whole first.
  const ProcessResult run =
      run_process({stdfs::absolute(program).string(), "-jar", stdfs::absolute(installer).string(),
                   "--installClient", stdfs::absolute(meta).string()},
                  installers);
  // Exit code 0 is not enough: the installer must also have written the version file whose id was
  // read from its jar, or the launch would have nothing to start.
  if (run.exited && run.exit_code == 0 && fs::entry_exists(version_file)) return id;
  throw Error(tr(fmt::format("Instalace {} selhala:\n{}", loader, output_tail(run.out)),
                 fmt::format("Installing {} failed:\n{}", loader, output_tail(run.out))));
}

}  // namespace

std::string output_tail(std::string_view output) {
  // The views below point into this cleaned copy, so it has to outlive them.
  const std::string text = text::to_valid_utf8(output);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Only a carriage return directly before a line feed is dropped; one at the end of an
    // unfinished last line stays.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const size_t from = lines.size() > 15 ? lines.size() - 15 : 0;
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// Does the old installer's work by hand: versionInfo in install_profile.json becomes the version
// file, and the jar entry named by install.filePath becomes the library named by install.path.
std::string install_legacy_forge(const stdfs::path& installer, const std::string& game) {
  Zip jar = zip_from(open_file(installer));
  const zip_int64_t index = zip_name_locate(jar.get(), "install_profile.json", 0);
  if (index < 0) {
    throw Error(tr("Tenhle Forge installer neznám (chybí install_profile.json)",
                   "Unknown Forge installer (install_profile.json is missing)"));
  }
  const Json profile = parse_json(read_entry(jar.get(), index));
  Json info = profile.is_object() && profile.contains("versionInfo") ? profile["versionInfo"] : Json();
  if (!info.is_object() || !info.contains("id") || !info["id"].is_string())
    throw Error("install_profile bez id");
  const std::string id = info["id"].get<std::string>();
  // A null value counts as missing. For game "1.8.9" a profile lacking both fields gets
  // inheritsFrom and jar set to "1.8.9", which ties it to the plain game; values already present
  // are kept.
  if (!info.contains("inheritsFrom") || info["inheritsFrom"].is_null()) info["inheritsFrom"] = game;
  if (!info.contains("jar") || info["jar"].is_null()) info["jar"] = game;

  const Json install = profile.contains("install") ? profile["install"] : Json();
  if (!install.is_object() || !install.contains("path") || !install["path"].is_string()) {
    throw Error("install_profile bez cesty k Forge");
  }
  if (!install.contains("filePath") || !install["filePath"].is_string())
    throw Error("install_profile bez souboru Forge");

  // The Maven coordinate comes from the installer, so the path made from it is joined through
  // safe_join with the libraries folder as its base.
  const stdfs::path library = fs::safe_join(
      minecraft::libraries_dir(), minecraft::maven_path(install["path"].get<std::string>()), "library");
  const stdfs::path version_file = minecraft::version_json_path(id);
  if (!fs::entry_exists(library)) {
    const std::string entry = install["filePath"].get<std::string>();
    const zip_int64_t at = zip_name_locate(jar.get(), entry.c_str(), 0);
    if (at < 0) throw Error(entry + ": " + zip_strerror(jar.get()));
    // Whole or not at all: a cut-short jar must never pass for the library.
    fs::write_file_atomic(library, read_entry(jar.get(), at));
  }
  // Written last, so a failed extraction leaves no new version file pointing at a library that is
  // not there.
  write_json(version_file, info);
  return id;
}

std::string install_loader(const std::string& loader, const std::string& game, const Task& task,
                           const std::optional<std::string>& loader_version) {
  DataFolderUse use;  // the installer writes version files and libraries all along
  // Runs before the loader is looked at, because every route builds on the game's version file and
  // the plain game needs nothing more. An unknown loader is therefore refused only after this
  // step.
  minecraft::ensure_version_json(game);
  if (loader.empty() || loader == "vanilla") return game;
  if (loader == "fabric" || loader == "quilt") {
    return fabric_or_quilt(loader, game, resolve_version(loader, game, loader_version));
  }
  if (loader == "forge" || loader == "neoforge") {
    return forge_or_neoforge(loader, game, task, resolve_version(loader, game, loader_version));
  }
  throw Error(tr("Neznámý loader " + loader, "Unknown loader " + loader));
}

}  // namespace cv::loaders
