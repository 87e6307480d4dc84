#pragma once
// The sign-in chain from a Microsoft token reply to a Minecraft session: Xbox Live user token,
// XSTS token, Minecraft access token and the player's profile.
#include <string>
#include <utility>

#include "auth/account.hpp"
#include "core/json.hpp"

namespace cv::auth {

// Builds the "msa" account from Microsoft's token reply; stores nothing. Throws cv::Error with
// a user-facing message on every failure.
Account xbox_sign_in(const Json& ms_reply);
// GET /minecraft/profile with the Minecraft access token.
Json fetch_profile(const std::string& access_token);
// True when the token's JWT payload holds profiles.mc as a text.
bool token_has_java_profile(const std::string& access_token);
// (address, variant) of the first ACTIVE skin; both empty when there is none.
std::pair<std::string, std::string> active_skin(const Json& profile);

}  // namespace cv::auth
