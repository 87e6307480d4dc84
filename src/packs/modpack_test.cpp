// "--modpack-test [SLUG]": a whole modpack cycle from a terminal. The pack is installed from
// Modrinth, exported as a pack of our own to <dataDir>/cache/modpack-test.zip and imported again;
// the archive and both instances are removed at the end, and on a failure what was made stays for
// a look. Each instance appears whole or not at all (the imports build it out of the list's
// sight), and so does the archive (written under no name and renamed into place), which the next
// run replaces.
#include "packs/modpack.hpp"

#include <filesystem>
#include <ostream>

#include "content/record.hpp"
#include "core/modes.hpp"
#include "core/print.hpp"
#include "instances/store.hpp"
#include "packs/export.hpp"
#include "packs/import.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"

namespace cv::packs {

namespace sfs = std::filesystem;

namespace {

std::string since(std::chrono::steady_clock::time_point start) {
  return print::duration(monotonic_now() - start);
}

std::string modpack_test(const ModeArgs& args, std::ostream& out) {
  const std::string slug = args.text(0);

  auto start = monotonic_now();
  const instances::Instance first = download_and_import_modpack("modrinth", slug, std::nullopt);
  out << "install " << slug << ": " << since(start) << ", " << content::load_tracked_content(first.id).size()
      << " tracked files\n";

  const sfs::path archive = data_dir() / "cache" / "modpack-test.zip";
  start = monotonic_now();
  export_instance_pack(first.id, archive);
  const std::string export_time = since(start);
  const uint64_t size = sfs::file_size(archive);
  out << "export: " << export_time << ", " << size / 1024 << " KB\n";

  start = monotonic_now();
  const instances::Instance second = import_pack_file(archive);
  const std::string import_time = since(start);
  out << "re-import: " << import_time << ", " << content::load_tracked_content(second.id).size()
      << " tracked files\n";
  out.flush();

  std::error_code ignored;
  sfs::remove(archive, ignored);
  instances::delete_instance(first.id);
  instances::delete_instance(second.id);
  return "";
}

}  // namespace

void register_modpack_mode() { register_hidden_mode("--modpack-test", modpack_test); }

}  // namespace cv::packs
