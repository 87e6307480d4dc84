#pragma once
// Copies the skin of the signed-in offline account up to the maker's service (or asks it to drop
// the copy), so friends see the skin that exists only on this machine.
#include <filesystem>
#include <optional>
#include <string>

#include "auth/account.hpp"

namespace cv::social {

// The local file of an offline skin's address, when it names an existing regular file.
std::optional<std::filesystem::path> local_skin_for_url(const std::string& url);
// Blocking; run it as a task. Failures are WARN lines, never thrown.
void upload_skin_to_social(const auth::Account& account);

}  // namespace cv::social
