/*
 * Keeps the game accounts in one JSON file and edits them in whole-file cycles: load the store,
 * change the copy in memory, write everything back. Each function that edits the store takes the
 * data-folder guard first and the store lock second, then goes through load_accounts and
 * save_accounts, which take the same lock again. Loading is forgiving and gives an empty store for
 * an unusable file, so saving checks the old file before replacing it. Handing over the social
 * session is a separate call that the store edits here do not make themselves.
 */
#include "auth/account.hpp"

#include <limits>
#include <mutex>
#include <system_error>

#include "auth/detail.hpp"
#include "auth/offline_skin.hpp"
#include "core/runtime.hpp"
#include "core/services.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"

namespace cv::auth {

namespace {

// One lock around every read-change-write of accounts.json, so overlapping changes (a refresh
// in a task while the page switches accounts) never overwrite each other.
std::recursive_mutex& store_mutex() {
  // Recursive because the editing functions hold it while they call load_accounts and
  // save_accounts, which lock it again on the same thread; a plain mutex would break there.
  static std::recursive_mutex mu;
  return mu;
}

// Only an absent key reads as empty text. A key that is present with null or a number throws,
// which makes the whole store count as unusable.
std::string read_text_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (!it->is_string()) throw Error(std::string("invalid type for `") + key + "`, expected a string");
  return it->get<std::string>();
}

int64_t read_i64_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  // Tested before the general integer case, which also accepts unsigned numbers:
  // 9223372036854775808 is one above the int64_t maximum and would otherwise turn negative. A
  // fraction such as 1.5 matches neither branch and is refused.
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max()))
      throw Error(std::string("invalid value for `") + key + "`, expected i64");
    return int64_t(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  throw Error(std::string("invalid type for `") + key + "`, expected i64");
}

// Counts bytes and compares plain ASCII ranges, so the result does not depend on the locale and an
// accented letter is refused.
bool valid_offline_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

}  // namespace

std::filesystem::path accounts_path() { return data_dir() / "accounts.json"; }

std::string unknown_account_message() { return tr("Účet neexistuje", "That account doesn't exist"); }

Json account_to_json(const Account& a) {
  Json v = Json::object();
  v["id"] = a.id;
  v["kind"] = a.kind;
  v["username"] = a.username;
  v["uuid"] = a.uuid;
  v["accessToken"] = a.accessToken;
  v["refreshToken"] = a.refreshToken;
  v["expiresAt"] = a.expiresAt;
  v["xuid"] = a.xuid;
  v["skinUrl"] = a.skinUrl;
  v["skinVariant"] = a.skinVariant;
  return v;
}

Account account_from_json(const Json& v) {
  if (!v.is_object()) throw Error("invalid type, expected struct Account");
  Account a;
  a.id = read_text_field(v, "id");
  a.kind = read_text_field(v, "kind");
  a.username = read_text_field(v, "username");
  a.uuid = read_text_field(v, "uuid");
  a.accessToken = read_text_field(v, "accessToken");
  a.refreshToken = read_text_field(v, "refreshToken");
  a.expiresAt = read_i64_field(v, "expiresAt");
  a.xuid = read_text_field(v, "xuid");
  a.skinUrl = read_text_field(v, "skinUrl");
  a.skinVariant = read_text_field(v, "skinVariant");
  return a;
}

AccountStore store_from_json(const Json& v) {
  if (!v.is_object()) throw Error("invalid type, expected struct AccountStore");
  AccountStore s;
  s.active = read_text_field(v, "active");
  if (auto it = v.find("accounts"); it != v.end()) {
    if (!it->is_array()) throw Error("invalid type for `accounts`, expected a sequence");
    // One malformed account throws out of the loop, so a store is read completely or not at all;
    // no partial list can be saved back over the full one.
    for (const auto& item : *it) s.accounts.push_back(account_from_json(item));
  }
  return s;
}

Json store_to_json(const AccountStore& s) {
  Json v = Json::object();
  v["active"] = s.active;
  Json list = Json::array();
  for (const auto& a : s.accounts) list.push_back(account_to_json(a));
  v["accounts"] = std::move(list);
  return v;
}

OrderedJson account_summary(const Account& a, bool active) {
  OrderedJson v = OrderedJson::object();
  v["id"] = a.id;
  v["kind"] = a.kind;
  v["username"] = a.username;
  v["uuid"] = a.uuid;
  v["skinUrl"] = a.skinUrl;
  v["skinVariant"] = a.skinVariant;
  v["active"] = active;
  return v;
}

// Callers cannot tell a missing file from a broken one, as both give the empty store. That is why
// save_accounts examines the file again itself.
AccountStore load_accounts() {
  std::lock_guard lock(store_mutex());
  try {
    return store_from_json(read_json(accounts_path()));
  } catch (...) {
    return {};
  }
}

void save_accounts(const AccountStore& store) {
  DataFolderUse use;
  std::lock_guard lock(store_mutex());
  const auto path = accounts_path();
  std::error_code ec;
  // With the error code argument a failed lookup counts as "does not exist" instead of throwing.
  if (std::filesystem::exists(path, ec)) {
    // An unusable store read as empty; keep its contents aside rather than overwrite them.
    try {
      // Parsed only for the exception it may throw; the result is dropped. The full conversion is
      // used so that valid JSON of the wrong shape is also caught.
      store_from_json(read_json(path));
    } catch (...) {
      fs::set_aside_corrupt(path, current_error().text(), /*holds_secrets=*/true);
    }
  }
  write_json(path, store_to_json(store), 0600);
}

void store_account(const Account& account) {
  DataFolderUse use;  // before the store is read, so a move cannot come between
  std::lock_guard lock(store_mutex());
  AccountStore s = load_accounts();
  // Replacing moves the account to the end: storing A again in A, B, C gives B, C, A. Erasing
  // first keeps the ids unique.
  std::erase_if(s.accounts, [&](const Account& a) { return a.id == account.id; });
  s.active = account.id;
  s.accounts.push_back(account);
  save_accounts(s);
}

void remove_account_entry(const std::string& id) {
  DataFolderUse use;
  std::lock_guard lock(store_mutex());
  AccountStore s = load_accounts();
  std::erase_if(s.accounts, [&](const Account& a) { return a.id == id; });
  // Runs after the erase, so front() is a remaining account: with A active in A, B, C, removing A
  // activates B. Removing the last account leaves the active id empty, and an unknown id changes
  // nothing in the store.
  if (s.active == id) s.active = s.accounts.empty() ? std::string() : s.accounts.front().id;
  save_accounts(s);
}

Account set_account_skin(const std::string& id, const std::string& url, const std::string& variant) {
  DataFolderUse use;
  std::lock_guard lock(store_mutex());
  AccountStore s = load_accounts();
  for (auto& a : s.accounts) {
    if (a.id != id) continue;
    a.skinUrl = url;
    a.skinVariant = variant;
    // The store is written only on a match; an unknown id falls out of the loop and throws with
    // the file untouched.
    Account updated = a;
    save_accounts(s);
    return updated;
  }
  throw Error(unknown_account_message());
}

void set_active_account_id(const std::string& id) {
  DataFolderUse use;
  std::lock_guard lock(store_mutex());
  AccountStore s = load_accounts();
  bool found = false;
  for (const auto& a : s.accounts) found = found || a.id == id;
  if (!found) throw Error(unknown_account_message());
  s.active = id;
  save_accounts(s);
}

// Builds a name-based UUID from the MD5 of the prefixed name, the scheme the game uses for offline
// players, so the same name gives the same id on every machine. Upper and lower case matter:
// "Steve" and "steve" get different ids.
std::string offline_uuid(std::string_view name) {
  auto d = hash::md5_raw("OfflinePlayer:" + std::string(name));
  // Puts version 3 in the high half of byte 6 and the standard variant in the top two bits of byte
  // 8, keeping the other hash bits: 0xAB becomes 0x3B, and 0xFF becomes 0xBF.
  d[6] = (d[6] & 0x0F) | 0x30;
  d[8] = (d[8] & 0x3F) | 0x80;
  return text::hex(d.data(), d.size());
}

void make_offline_account(std::string_view raw_name) {
  const std::string_view name = text::trim(raw_name);
  if (!valid_offline_name(name))
    throw Error(tr("Jméno musí mít 3–16 znaků (písmena, čísla, _)",
                   "The name must be 3–16 characters (letters, numbers, _)"));
  Account a;
  a.uuid = offline_uuid(name);
  // Derived from the name through the UUID, so adding the same name twice replaces the entry
  // instead of duplicating it.
  a.id = "offline-" + a.uuid;
  a.kind = "offline";
  a.username = std::string(name);
  a.accessToken = "0";
  store_account(a);
}

std::vector<OrderedJson> list_account_summaries() {
  const AccountStore s = load_accounts();
  std::vector<OrderedJson> out;
  out.reserve(s.accounts.size());
  for (const auto& a : s.accounts) out.push_back(account_summary(a, a.id == s.active));
  return out;
}

void after_account_change() {
  // Call this after the new active account has been saved. The old session is cleared before the
  // new sign-in is started, and a failure while clearing is logged without stopping that sign-in.
  const Services::Social social = services().social;
  try {
    social.clear_session();
    social.emit_event(OrderedJson{{"type", "signed-out"}});
  } catch (...) {
    log::warn("auth", "social hand-over failed: {}", current_error().text());
  }
  if (!social.sign_in) return;
  // The callback is captured by value because the local services copy is gone once this function
  // returns.
  spawn_task([sign_in = social.sign_in] {
    try {
      sign_in();
    } catch (...) {
      log::debug("social", "social: sign-in after account switch skipped: {}", current_error().text());
    }
  });
}

}  // namespace cv::auth
