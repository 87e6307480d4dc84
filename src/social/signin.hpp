#pragma once
// Signing the launcher's active account in to the maker's web service, and the store of offline
// accounts' cached tokens, social-sessions.json.
#include <filesystem>
#include <optional>
#include <string>

#include "auth/account.hpp"
#include "core/json.hpp"

namespace cv::social {

// The text with which an offline account's sign-in asks the page for the password.
inline constexpr const char* kNeedsPassword = "CORVANE_NEEDS_PASSWORD";

std::filesystem::path social_sessions_path();

// Signs in the active account: a Microsoft account through the game vendor's session server, an
// offline one with its cached token. Returns the object that established the session.
Json social_sign_in();
// Signs in (or registers) the active offline account with a password; returns the service's reply.
// A reply without a token is an error and changes nothing.
Json social_login_password(const std::string& password, bool register_account);
// Makes a sign-in reply the current session and starts its presence connection.
void establish_social_session(const Json& reply);
// Sets (or, without a token, removes) an account's cached token. Never throws: a failed write is a
// WARN line. Other accounts' tokens are kept, and an unreadable store is set aside, not replaced.
void store_social_session_token(const std::string& account_id, const std::optional<std::string>& token);
// The active account, or "Add an account first (bottom left)".
auth::Account require_active_account();
// Signs out: forgets the active offline account's cached token and the session.
void social_logout();
// {"signedIn": ..., "uuid": ...}
OrderedJson social_status();
// Run at start-up: signs in when any Microsoft account exists; failures are logged.
void social_sign_in_at_startup();
// Mirrors the stored account `account_id`'s skin in the background.
void mirror_skin_of(const std::string& account_id);

}  // namespace cv::social
