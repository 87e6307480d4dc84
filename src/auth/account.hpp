#pragma once
// The game accounts and their store, accounts.json. Only this module reads or writes the file;
// every other module goes through load_accounts() or fresh_account().
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace cv::auth {

struct Account {
  std::string id;    // "msa-<profile id>" or "offline-<offline uuid>"
  std::string kind;  // "msa" or "offline"
  std::string username;
  std::string uuid;
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresAt = 0;  // Unix seconds from which the access token counts as expired
  std::string xuid;
  std::string skinUrl;
  std::string skinVariant;
};

struct AccountStore {
  std::string active;
  std::vector<Account> accounts;
};

std::filesystem::path accounts_path();

// The generic (sorted) form written to accounts.json; all ten keys, empty texts included.
Json account_to_json(const Account& a);
// Throws cv::Error for a value of the wrong shape; missing keys take their defaults.
Account account_from_json(const Json& v);
AccountStore store_from_json(const Json& v);
Json store_to_json(const AccountStore& s);

// The token-free view the page gets: id, kind, username, uuid, skinUrl, skinVariant, active.
OrderedJson account_summary(const Account& a, bool active);

// Never fails: a missing or unusable file gives the empty store.
AccountStore load_accounts();
// Atomic, mode 0600; an unusable file is set aside before it is replaced.
void save_accounts(const AccountStore& store);
// Inserts or replaces by id, appends at the end and makes the account active.
void store_account(const Account& account);
// Removes the account; the first remaining one becomes active when the active one went.
void remove_account_entry(const std::string& id);
Account set_account_skin(const std::string& id, const std::string& url, const std::string& variant);
// Sets the active account; throws the unknown-account message when no account has `id`.
void set_active_account_id(const std::string& id);
void make_offline_account(std::string_view name);
// 32 lower-case hex digits, no hyphens.
std::string offline_uuid(std::string_view name);
std::vector<OrderedJson> list_account_summaries();

// Hands the social session over to the now active account; returns at once, never fails.
void after_account_change();

// "That account doesn't exist" in the current language.
std::string unknown_account_message();

}  // namespace cv::auth
