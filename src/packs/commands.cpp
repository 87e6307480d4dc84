#include "packs/commands.hpp"

#include <fmt/format.h>

#include <ostream>

#include "core/modes.hpp"
#include "core/services.hpp"
#include "core/task.hpp"
#include "core/user_paths.hpp"
#include "instances/instance.hpp"
#include "packs/export.hpp"
#include "packs/import.hpp"
#include "packs/share.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::packs {

namespace {

OrderedJson share_code_cmd(const Args& a, const CommandContext&) { return share_code(a.text("instance")); }

OrderedJson import_code_cmd(const Args& a, const CommandContext&) {
  const std::string code = a.text("code");
  return instances::instance_to_page(import_shared_instance(decode_share_code(code)));
}

OrderedJson export_pack_cmd(const Args& a, const CommandContext&) {
  const std::string id = a.text("instance");
  const std::string dest = a.text("dest");
  // The page may write only where the user confirmed a name in the save dialog.
  if (!is_user_path(PickPurpose::ExportPack, dest)) {
    const std::string shown = text::to_valid_utf8(dest);
    throw Error(
        tr(fmt::format("Balíček jde uložit jen do souboru vybraného v dialogu pro uložení: {}", shown),
           fmt::format("A pack can only be saved to a file chosen in the save dialog: {}", shown)));
  }
  run_blocking_and_wait([&] { export_instance_pack(id, dest); });
  return nullptr;
}

OrderedJson import_pack_cmd(const Args& a, const CommandContext&) {
  const std::string path = a.text("path");
  // Only an archive the user picked (or one inside the data folder) is read for the page.
  instances::check_user_file(path, PickPurpose::Pack);
  return instances::instance_to_page(import_pack_file(path));
}

std::string import_mode(const ModeArgs& args, std::ostream&) {
  const instances::Instance inst = import_pack_file(args.text(0));
  return fmt::format("imported: {} ({} {} {})", inst.id, inst.mcVersion, inst.loader, inst.loaderVersion);
}

}  // namespace

void register_commands(CommandRegistry& r) {
  // A share code only reads two small files; the rest waits on the disk or the network.
  r.add("share_code", RunsOn::Main, share_code_cmd);
  r.add("import_code", RunsOn::Task, import_code_cmd);
  r.add("export_pack", RunsOn::Task, export_pack_cmd);
  r.add("import_pack", RunsOn::Task, import_pack_cmd);
}

void register_services() {
  update_services([](Services& s) { s.backups.move_overrides_dir = move_overrides_into; });
  register_hidden_mode("--import", import_mode);
}

}  // namespace cv::packs
