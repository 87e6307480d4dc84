#pragma once
// An account whose access token can be used right now, renewing a Microsoft session when needed.
#include <optional>
#include <string>

#include "auth/account.hpp"

namespace cv::auth {

// The account with `id`, or the active one without an id. An expired Microsoft token, or one
// without a Java profile, is renewed with the stored refresh token; the renewed account is
// stored and becomes active.
Account fresh_account(const std::optional<std::string>& id = std::nullopt);

}  // namespace cv::auth
