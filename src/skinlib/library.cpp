/*
 * Keeps skin pictures in a folder, each named by the MD5 of its bytes, beside a JSON index of
 * names, variants and times. The ways of adding a skin each obtain PNG bytes and a variant, then
 * meet in add_to_skin_library, which validates, writes the picture and then updates the index.
 * Index changes share one pattern: hold a DataFolderUse and the index lock, load the whole list,
 * alter it, save it. Listing and applying read without the lock, which works because the index
 * file is replaced atomically.
 */
#include "skinlib/library.hpp"

#include <mutex>
#include <system_error>

#include "auth/account.hpp"
#include "auth/fresh.hpp"
#include "auth/offline_skin.hpp"
#include "auth/skins.hpp"
#include "instances/instance.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"

namespace cv::skinlib {

namespace {

// Folds input to the two values the index uses: "SLIM" gives "slim", while an empty or unknown
// word gives "classic".
std::string stored_variant(std::string_view variant) {
  return text::iequals_ascii(variant, "slim") ? "slim" : "classic";
}

// Entry ids name files: letters, digits, "-" and "_" only, so no id can leave the folder.
bool is_plain_id(std::string_view id) {
  // The loop below would accept an empty id, which would then name the file ".png".
  if (id.empty()) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  }
  return true;
}

// All or nothing: one malformed entry throws and discards the whole list. An id is checked here
// only for being text, so readers of the result must still test its shape before making a path
// from it.
std::vector<SkinEntry> parse_index(std::string_view text) {
  const Json v = parse_json(text);
  if (!v.is_array()) throw Error("index is not a list");
  std::vector<SkinEntry> out;
  for (const auto& e : v) {
    if (!e.is_object()) throw Error("entry is not an object");
    SkinEntry s;
    for (auto [key, field] : {std::pair{"id", &s.id}, {"name", &s.name}, {"variant", &s.variant}}) {
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) throw Error(std::string("entry without text `") + key + "`");
      *field = it->get<std::string>();
    }
    // An entry without `added` is accepted and keeps the default 0; one with the wrong type is
    // not.
    if (auto it = e.find("added"); it != e.end()) {
      // An integer above INT64_MAX, such as 9223372036854775808, is held as unsigned and would
      // turn negative in the int64_t, so it is refused.
      if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)))
        s.added = it->get<int64_t>();
      else
        throw Error("entry with a non-integer `added`");
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string not_in_library() { return "skin not in library"; }

// Page commands and the task commands change the index from different threads; one lock
// around each read-change-write keeps a concurrent add from dropping another's entry.
std::mutex& index_mutex() {
  // The mutex is not recursive: code that holds it must not call add_to_skin_library,
  // skinlib_rename or skinlib_remove, which lock it themselves.
  static std::mutex mu;
  return mu;
}

}  // namespace

std::filesystem::path library_dir() { return data_dir() / "skin-library"; }
std::filesystem::path index_path() { return library_dir() / "index.json"; }

std::filesystem::path picture_path(std::string_view id) {
  if (!is_plain_id(id)) throw Error("invalid skin id");
  return library_dir() / (std::string(id) + ".png");
}

std::string render_index(const std::vector<SkinEntry>& entries) {
  OrderedJson list = OrderedJson::array();
  for (const auto& e : entries) {
    OrderedJson o = OrderedJson::object();
    o["id"] = e.id;
    o["name"] = e.name;
    o["variant"] = e.variant;
    o["added"] = e.added;
    list.push_back(std::move(o));
  }
  return dump_pretty(list);
}

std::vector<SkinEntry> load_skin_library() {
  try {
    return parse_index(fs::read_file(index_path()));
  } catch (...) {
    return {};
  }
}

// Takes no lock itself, so a caller that loaded the list in order to change it must hold
// index_mutex from the load to the end of this call.
void save_skin_library(const std::vector<SkinEntry>& entries) {
  const auto path = index_path();
  std::error_code ec;
  // With the error_code overload a failed check counts as "no file" instead of throwing.
  if (std::filesystem::exists(path, ec)) {
    // An unusable index read as empty: keep it aside instead of writing over its entries.
    try {
      // Parsed again only to see whether it throws, because load_skin_library hides the difference
      // between an empty index and a broken one. With a broken file, an add loads {}, appends one
      // entry and arrives here; the old file is set aside before the one-entry list is written.
      parse_index(fs::read_file(path));
    } catch (...) {
      fs::set_aside_corrupt(path, current_error().text());
    }
  }
  fs::create_dirs(library_dir());
  fs::write_file_atomic(path, render_index(entries));
}

std::vector<std::pair<SkinEntry, std::filesystem::path>> existing_skin_entries(
    const std::vector<SkinEntry>& entries) {
  std::vector<std::pair<SkinEntry, std::filesystem::path>> out;
  for (const auto& e : entries) {
    // picture_path throws on such an id, so skipping it first keeps one odd entry from failing the
    // whole list.
    if (!is_plain_id(e.id)) continue;
    auto p = picture_path(e.id);
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) out.emplace_back(e, std::move(p));
  }
  return out;
}

// Validation comes first, so a rejected picture leaves neither a file nor an entry behind.
std::string add_to_skin_library(std::string_view name, std::string_view png, std::string_view variant) {
  auth::validate_skin_png(png);
  DataFolderUse use;
  // The id comes from the content: adding the same bytes again rewrites the same file and updates
  // the existing entry's name and variant, which keeps its place and its `added` time.
  const std::string id = hash::md5_hex(png);
  fs::create_dirs(library_dir());
  // The picture goes before the index. If a later step fails, what remains is a picture without an
  // entry, which the list never shows, rather than an entry without a picture.
  fs::write_file_atomic(picture_path(id), png);
  std::lock_guard lock(index_mutex());
  auto entries = load_skin_library();
  std::string display(text::trim(name));
  if (display.empty()) display = "Skin";
  bool found = false;
  for (auto& e : entries) {
    if (e.id != id) continue;
    e.name = display;
    e.variant = stored_variant(variant);
    found = true;
    break;
  }
  if (!found) entries.push_back(SkinEntry{id, display, stored_variant(variant), unix_now()});
  save_skin_library(entries);
  return id;
}

OrderedJson skinlib_list() {
  OrderedJson out = OrderedJson::array();
  // Entries whose picture is missing are left out of the answer but stay in the index.
  for (const auto& [e, path] : existing_skin_entries(load_skin_library())) {
    OrderedJson o = OrderedJson::object();
    o["id"] = e.id;
    o["name"] = e.name;
    o["variant"] = e.variant;
    o["added"] = e.added;
    o["file"] = text::to_valid_utf8(path.string());
    out.push_back(std::move(o));
  }
  return out;
}

std::string skinlib_add_file(const std::string& path, const std::string& name, const std::string& variant) {
  // Only a picture the user handed over (or one already in the data folder) is read for the page.
  instances::check_user_file(path, PickPurpose::Skin);
  return add_to_skin_library(name, auth::read_skin_file(path), variant);
}

std::string skinlib_add_player(const std::string& player, const std::string& name) {
  const auth::PlayerSkin skin = auth::lookup_player_skin(player);
  std::string display(text::trim(name));
  // A blank name falls back to the player text as typed: name "  " with player " Steve " is stored
  // as "Steve". If both are blank, add_to_skin_library supplies "Skin".
  if (display.empty()) display = std::string(text::trim(player));
  return add_to_skin_library(display, skin.png, skin.variant);
}

std::string skinlib_add_current(const std::string& account_id, const std::string& name) {
  const auth::Account account = auth::fresh_account(account_id);
  // An empty URL means the account has no skin of its own, so there is no picture to store.
  if (account.skinUrl.empty())
    throw Error(tr("Tenhle účet má výchozí skin", "This account uses the default skin"));
  const std::string variant = stored_variant(account.skinVariant);
  std::string png;
  // A skin that resolves to a local file is read from disk; otherwise its bytes are fetched from
  // the URL.
  if (auto local = auth::local_skin_for_url(account.skinUrl))
    png = auth::read_skin_file(*local);
  else
    png = auth::fetch_skin_bytes(account.skinUrl);
  return add_to_skin_library(name, png, variant);
}

void skinlib_apply(const std::string& account, const std::string& id) {
  for (const auto& e : load_skin_library()) {
    if (e.id != id) continue;
    // The picture is sent with the variant stored in the index, so re-adding a picture under
    // another variant changes how it is applied.
    const std::string png = auth::read_skin_file(picture_path(e.id));
    auth::apply_skin(account, png, e.variant);
    return;
  }
  throw Error(not_in_library());
}

void skinlib_rename(const std::string& id, const std::string& name) {
  DataFolderUse use;
  std::lock_guard lock(index_mutex());
  auto entries = load_skin_library();
  for (auto& e : entries) {
    if (e.id != id) continue;
    std::string trimmed(text::trim(name));
    // Checked after the id matched, so an unknown id is reported as such even when the name is
    // blank. Throwing here leaves the index file untouched.
    if (trimmed.empty()) throw Error(tr("Jméno nemůže být prázdné", "The name can't be empty"));
    e.name = std::move(trimmed);
    save_skin_library(entries);
    return;
  }
  throw Error(not_in_library());
}

void skinlib_remove(const std::string& id) {
  DataFolderUse use;
  // Built before the lock and before any change, so a malformed id throws with nothing removed.
  const auto picture = picture_path(id);
  std::lock_guard lock(index_mutex());
  auto entries = load_skin_library();
  // An id that matches nothing is no error here, unlike in rename: the list is saved back
  // unchanged.
  std::erase_if(entries, [&](const SkinEntry& e) { return e.id == id; });
  std::error_code ec;
  std::filesystem::remove(picture, ec);  // an already missing picture is fine
  save_skin_library(entries);
}

}  // namespace cv::skinlib
