#pragma once
// Share codes and the pack manifest: an instance's version, loader, modes and published content
// as one compact JSON object (the `SharePayload`), carried either as a pasted code
// ("CORVANE1:" + unpadded URL-safe Base64 of the raw-DEFLATE text) or as corvane.json at the
// root of an exported pack.
//
// Codes and manifests are foreign input: a code inflates to at most kMaxPayloadBytes, more is a
// corrupted code, and a manifest file larger than that is refused before it is read.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "instances/instance.hpp"

namespace cv::packs {

inline constexpr std::string_view kSharePrefix = "CORVANE1:";
// What a share code or a pack manifest may hold: real ones are a few KiB.
inline constexpr size_t kMaxPayloadBytes = size_t(1) << 20;

// {"c": [[cf?1:0, project, version, kind], ...], "l", "lv", "n", "r", "v"} from the instance and
// its content record (one entry per record entry, in key order). Never fails.
Json build_share_payload(const instances::Instance& inst);
// The compact text of a payload: sorted keys, no white space, UTF-8 as it stands.
std::string payload_text(const Json& payload);

// The share code of a payload.
std::string encode_share_code(const Json& payload);
// The share code of the instance `id`; throws load_instance's error.
std::string share_code(std::string_view id);

// Whatever JSON value the code holds. Throws "That isn't a Corvane code" / "The code is
// corrupted" (user's language), "corrupt deflate stream", "incomplete deflate stream", "stream
// did not contain valid UTF-8", or the JSON reader's message.
Json decode_share_code(std::string_view code);

// Reads a pack manifest (corvane.json, dawnpack.json, manifest.json) of at most kMaxPayloadBytes.
// Throws "read {path}: ..." for an unreadable or oversized file, or one that is a link leading out
// of its folder, or the JSON reader's message.
Json read_manifest(const std::filesystem::path& path);

// Makes a new instance from a payload (name "Shared instance" when it has none, icon "share"),
// installs its content (Modrinth versions in bulk, the rest one by one; failed items are skipped),
// moves the folder `overrides` over its game directory when given (move_overrides_into), and
// returns the record as it was registered. The instance is built out of the list's sight and
// appears whole as the last step (instances::NewInstance), or not at all. Throws "missing version"
// / "chybí verze" before creating anything when "v" is not a text, the registration's error, or
// the overrides move's error (then no instance is left).
instances::Instance import_shared_instance(const Json& payload, const std::filesystem::path& overrides = {});

}  // namespace cv::packs
