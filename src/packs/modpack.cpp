/*
 * Turns a modpack project of a provider into a new instance: the pack file is resolved, its
 * archive downloaded into a scratch folder and handed to import_pack_file. Both commands reach the
 * same fetch_and_import. One waits and returns the finished instance, the other returns a download
 * id while a started task does the work and reports its outcome through finish_download. Either
 * way the change of the instance list is announced once the import has ended, failed or not.
 */
#include "packs/modpack.hpp"

#include <filesystem>

#include "content/packs.hpp"
#include "downloads/manager.hpp"
#include "instances/store.hpp"
#include "net/download.hpp"
#include "packs/import.hpp"
#include "packs/scratch.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"

namespace cv::packs {

namespace {

// Neither slash nor backslash passes, so a filtered name stays a single path component. Bytes from
// 0x80 up fail every range.
bool safe_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

instances::Instance fetch_and_import(const std::string& source, const std::string& project,
                                     const std::optional<std::string>& version,
                                     const std::optional<Task>& control) {
  const content::ModpackFile file = content::resolve_modpack_file(source, project, version);
  const std::string fallback = source == "curseforge" ? "modpack.zip" : "modpack.mrpack";
  // Removed with the archive when the run ends, whether the import worked or not.
  fs::create_dirs(data_dir() / "cache" / "modpack-download");
  const ScratchFolder folder("modpack-download/run-");

  net::DownloadJob job;
  job.url = file.url;
  // The stored name also matters to the import, which takes its default instance name from the
  // stem: "My Pack.mrpack" is stored as "My_Pack.mrpack" and gives "My_Pack".
  job.dest = folder.path() / safe_archive_name(file.name, fallback);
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
    // The rethrow skips the call after the block, so each run announces exactly once.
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
    // Stops at the first byte that is not a continuation, so a cut-off sequence swallows no real
    // character: 0xE2 followed by "a" gives "_a".
    for (size_t k = 1;
         k < len && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80; ++k)
      ++i;
  }
  // Runs after the replacement: "../x.zip" became ".._x.zip" and ends as "_x.zip". For a name of
  // dots alone the search returns npos, which erases everything and leads to the fallback.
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
  // Stays empty on success; a failure travels to finish_download as text instead of leaving the
  // task as an exception.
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
  // The strings are captured by value because the task may still run after this call has returned
  // and its reference parameters are gone.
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
