#include "packs/modpack.hpp"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "content/jar.hpp"
#include "content/packs.hpp"
#include "downloads/manager.hpp"
#include "instances/store.hpp"
#include "net/download.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::packs {

namespace sfs = std::filesystem;

namespace {

bool safe_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// A folder of its own for one run, created empty under the download folder.
sfs::path fresh_download_folder() {
  const sfs::path base = data_dir() / "cache" / "modpack-download";
  sfs::create_directories(base);
  std::string pattern = (base / "run-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw Error("create " + pattern, os_error(errno));
  return pattern;
}

// Until the pack importer lands: a Modrinth pack, extracted and installed.
instances::Instance import_pack_file(const sfs::path& path, const std::optional<Task>& control) {
  auto jar = content::Jar::open(path);
  if (!jar) throw Error("not a zip archive: " + path.filename().string());
  const sfs::path scratch = path.parent_path() / "extracted";
  for (const auto& name : jar->names()) {
    if (name.empty() || name.back() == '/') continue;
    if (!content::is_safe_pack_path(name)) throw Error("unsafe entry " + text::to_valid_utf8(name));
    auto bytes = jar->read(name, uint64_t(1) << 30);
    if (!bytes) throw Error("unreadable entry " + text::to_valid_utf8(name));
    sfs::create_directories((scratch / name).parent_path());
    std::ofstream(scratch / name, std::ios::binary) << *bytes;
  }
  return content::install_mrpack(scratch, path.stem().string(), control);
}

instances::Instance fetch_and_import(const std::string& source, const std::string& project,
                                     const std::optional<std::string>& version,
                                     const std::optional<Task>& control) {
  const content::ModpackFile file = content::resolve_modpack_file(source, project, version);
  const std::string fallback = source == "curseforge" ? "modpack.zip" : "modpack.mrpack";
  const sfs::path folder = fresh_download_folder();
  struct RemoveFolder {
    sfs::path path;
    ~RemoveFolder() {
      std::error_code ec;
      sfs::remove_all(path, ec);  // the archive goes whether the import worked or not
    }
  } cleanup{folder};

  net::DownloadJob job;
  job.url = file.url;
  job.dest = folder / safe_archive_name(file.name, fallback);
  with_context(tr("Stažení modpacku selhalo", "Downloading the modpack failed"),
               [&] { net::download_file(job); });
  return import_pack_file(job.dest, control);
}

OrderedJson install_modpack_cmd(const Args& a, const CommandContext&) {
  const std::string source = a.text("source");
  const std::string project = a.text("project");
  const std::optional<std::string> version = a.opt_text("version");
  instances::Instance inst;
  try {
    inst = download_and_import_modpack(source, project, version);
  } catch (...) {
    instances::emit_instances_changed();
    throw;
  }
  instances::emit_instances_changed();
  return instances::instance_to_page(inst);
}

OrderedJson download_modpack_cmd(const Args& a, const CommandContext&) {
  const std::string source = a.text("source");
  const std::string project = a.text("project");
  const std::optional<std::string> version = a.opt_text("version");
  const std::string name = a.text("name");
  return start_modpack_download(source, project, version, name);
}

}  // namespace

std::string safe_archive_name(std::string_view name, std::string_view fallback) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (safe_char(c)) {
      out += char(c);
      continue;
    }
    out += '_';
    // The continuation bytes of a UTF-8 sequence belong to the same character.
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    for (size_t k = 1;
         k < len && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80; ++k)
      ++i;
  }
  out.erase(0, out.find_first_not_of('.'));
  if (out.empty()) out = fallback;
  return out;
}

instances::Instance download_and_import_modpack(const std::string& source, const std::string& project,
                                                const std::optional<std::string>& version) {
  return fetch_and_import(source, project, version, std::nullopt);
}

void run_modpack_download(const std::string& source, const std::string& project,
                          const std::optional<std::string>& version, const Task& control, uint64_t id) {
  std::optional<std::string> error;
  try {
    fetch_and_import(source, project, version, control);
  } catch (...) {
    error = current_error().text();
  }
  // Announced on every end: an import that failed part-way may have changed the instance list.
  instances::emit_instances_changed();
  downloads::finish_download(id, error);
}

uint64_t start_modpack_download(const std::string& source, const std::string& project,
                                const std::optional<std::string>& version, const std::string& name) {
  return downloads::start_download(name, "modpack",
                                   [source, project, version](const Task& control, uint64_t id) {
                                     run_modpack_download(source, project, version, control, id);
                                   });
}

void register_modpack_commands(CommandRegistry& r) {
  r.add("install_modpack", RunsOn::Task, install_modpack_cmd);
  // Only registers the entry and starts its task: answered at once.
  r.add("download_modpack", RunsOn::Main, download_modpack_cmd);
}

}  // namespace cv::packs
