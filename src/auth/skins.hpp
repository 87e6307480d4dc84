#pragma once
// Skins and capes of an account: Microsoft accounts at the Minecraft services, offline accounts
// as files under <dataDir>/skins mirrored to the social service.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace cv::auth {

inline constexpr size_t kMaxSkinBytes = 65536;

struct PlayerSkin {
  std::string png;
  std::string variant;  // "slim" or "classic"
};

// PNG signature and IHDR, 64×64 or 64×32 pixels, at most 64 KiB; throws the matching message.
void validate_skin_png(std::string_view bytes);
// Reads a skin picture from disk. Reading stops after kMaxSkinBytes + 1 bytes: the check above
// then reports an oversized file exactly as it would for the whole of it.
std::string read_skin_file(const std::filesystem::path& path);
// GET of a skin address from a service reply or an account: http or https only, size-capped.
std::string fetch_skin_bytes(const std::string& url);

void apply_skin(const std::string& account_id, std::string_view png, const std::string& variant);
void reset_skin(const std::string& account_id);
PlayerSkin lookup_player_skin(std::string_view name);
// Capes of a Microsoft account ([] for other kinds): {id, alias, url, active} in profile order.
OrderedJson get_capes(const std::string& account_id);
// With a cape id: makes it active; without: hides the cape.
void set_cape(const std::string& account_id, const std::optional<std::string>& cape);

}  // namespace cv::auth
