/*
 * Turns page commands, calls through the services seam and the "--install" mode into calls of the
 * content module's functions. A page command reads its arguments by name, hands them to one such
 * function and returns its result as JSON, or null when the call only changes something; errors
 * leave as exceptions. The seam's members reach the same functions with plain C++ types, so a
 * caller in another module goes through the same install and switching code as the page. Nothing
 * is kept here between calls.
 */
#include "content/commands.hpp"

#include <ostream>

#include "content/details.hpp"
#include "content/install.hpp"
#include "content/listing.hpp"
#include "content/local.hpp"
#include "content/record.hpp"
#include "content/search.hpp"
#include "content/updates.hpp"
#include "core/modes.hpp"
#include "core/print.hpp"
#include "core/services.hpp"

namespace cv::content {

namespace {

OrderedJson search_content_cmd(const Args& a, const CommandContext&) {
  SearchParams p;
  p.source = a.text("source");
  p.query = a.text("query");
  p.kind = parse_kind(a.text("kind"));
  p.gameVersion = a.text("gameVersion");
  p.loader = a.text("loader");
  p.sort = a.text("sort");
  p.offset = a.u32("offset");
  // The one argument of this command that may be left out; it then reads as the empty string.
  p.category = a.opt_text("category").value_or("");
  return search_result_to_json(search_projects(p));
}

// The kind arrives as a word and is turned into a ContentKind here, as the detail functions take
// only the enum.
OrderedJson project_details_cmd(const Args& a, const CommandContext&) {
  const std::string source = a.text("source");
  const std::string id = a.text("id");
  const ContentKind kind = parse_kind(a.text("kind"));
  const std::string instance = a.text("instance");
  return fetch_project_details(source, id, kind, instance);
}

// Without a version the installer chooses one that fits the instance. A failure of the requested
// project itself is thrown and becomes the command's error, while a dependency that fails is only
// listed under "skipped" of an otherwise normal result.
OrderedJson install_content_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const std::string source = a.text("source");
  const std::string project = a.text("project");
  const ContentKind kind = parse_kind(a.text("kind"));
  const std::optional<std::string> version = a.opt_text("version");
  return install_result_to_json(install_content_item(instance, source, project, kind, version));
}

OrderedJson list_content_cmd(const Args& a, const CommandContext&) {
  return content_list_to_json(scan_installed_content(a.text("instance")));
}

// The kind is passed on as the page's own word, not parsed as for an install. The null result
// carries no outcome, so the page learns of a failure only through the exception.
OrderedJson toggle_content_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const std::string kind = a.text("kind");
  const std::string file = a.text("file");
  const bool enabled = a.boolean("enabled");
  set_content_enabled(instance, kind, file, enabled);
  return nullptr;
}

OrderedJson remove_content_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const std::string kind = a.text("kind");
  const std::string file = a.text("file");
  remove_content(instance, kind, file);
  return nullptr;
}

OrderedJson add_local_files_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const std::vector<std::string> paths = a.texts("paths");
  return add_local_files(instance, paths);
}

OrderedJson set_pinned_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const std::string kind = a.text("kind");
  const std::string file = a.text("file");
  const bool pinned = a.boolean("pinned");
  set_tracked_pinned(instance, kind, file, pinned);
  return nullptr;
}

OrderedJson check_updates_cmd(const Args& a, const CommandContext&) {
  return update_infos_to_json(find_content_updates(a.text("instance")));
}

OrderedJson apply_updates_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  // The list is parsed in full before apply_updates is called, so an error in reading it ends the
  // command with no update begun.
  const std::vector<UpdateReq> updates = parse_update_reqs(a.command(), a.value("updates"));
  OrderedJson lines = OrderedJson::array();
  for (auto& line : apply_updates(instance, updates)) lines.push_back(std::move(line));
  return lines;
}

// Takes the instance, the source and the project, in that order, and installs a mod in a version
// of the installer's choosing. If the project itself fails, the exception leaves before a line is
// printed; if only a dependency fails, the three lines still come, with that dependency and its
// error under "skipped".
std::string install_mode(const ModeArgs& args, std::ostream& out) {
  const InstallResult r =
      install_content_item(args.text(0), args.text(1), args.text(2), ContentKind::Mod, std::nullopt);
  out << "installed: " << print::list(r.installed) << "\n";
  out << "manual: " << print::pair_list(r.manual) << "\n";
  out << "skipped: " << print::list(r.skipped) << "\n";
  return "";
}

}  // namespace

// The handlers are plain functions without state of their own, so two commands running at once
// share nothing in this layer; whatever keeps them apart lies in the functions they call.
void register_commands(CommandRegistry& r) {
  // A command that changes an instance's content holds the instance's files for its whole run,
  // having first finished what an earlier restore of it left half done (or is refused, saying why):
  // a change made over a half-swapped instance would be moved out when that restore is finished,
  // and a restore or repair beside it would mix the two jobs' files.
  // Every content command runs as a task: the listing opens jars, removing may delete a whole
  // pack folder, copies and record writes wait on the disk, and the rest talk to the providers;
  // none of it may hold up the window.
  r.add("search_content", RunsOn::Task, search_content_cmd);
  r.add("project_details", RunsOn::Task, project_details_cmd);
  r.add("install_content", RunsOn::Task, install_content_cmd);
  r.add("list_content", RunsOn::Task, list_content_cmd);
  r.add("toggle_content", RunsOn::Task, toggle_content_cmd);
  r.add("remove_content", RunsOn::Task, remove_content_cmd);
  r.add("add_local_files", RunsOn::Task, add_local_files_cmd);
  r.add("set_pinned", RunsOn::Task, set_pinned_cmd);
  r.add("check_updates", RunsOn::Task, check_updates_cmd);
  r.add("apply_updates", RunsOn::Task, apply_updates_cmd);
}

// Sets four members of the content group and leaves the rest as they are.
// compat::register_services sets other members of the same group, so neither writes over the
// other's.
void register_services() {
  update_services([](Services& s) {
    // Only the file, the kind and the enabled flag cross the seam. The strings can be moved out
    // because the scanned list is a temporary that lives just as long as the loop.
    s.content.scan_installed = [](const std::string& instance) {
      std::vector<cv::ContentItem> out;
      for (auto& item : scan_installed_content(instance))
        out.push_back(cv::ContentItem{std::move(item.file), std::move(item.kind), item.enabled});
      return out;
    };
    s.content.set_enabled = [](const std::string& instance, const std::string& kind, const std::string& file,
                               bool enabled) { set_content_enabled(instance, kind, file, enabled); };
    // An entry may name alternatives parted by "|": for "a|b", b is tried only when a fails, and
    // the whole entry "a|b" is listed as skipped when both do. A failed project therefore doesn't
    // throw here, unlike in install_item.
    s.content.install_modrinth_projects = [](const std::string& instance,
                                             const std::vector<std::string>& slugs, const std::string& kind) {
      return install_modrinth_projects(instance, slugs, parse_kind(kind));
    };
    // One project from either provider, with the error of that project thrown to the caller.
    s.content.install_item = [](const std::string& instance, const std::string& source,
                                const std::string& project, const std::string& kind,
                                const std::optional<std::string>& version) {
      return install_content_item(instance, source, project, parse_kind(kind), version);
    };
  });
  register_hidden_mode("--install", install_mode);
}

}  // namespace cv::content
