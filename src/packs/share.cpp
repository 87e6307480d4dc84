/*
 * Turns an instance into a share code or payload and builds a new instance from one. On the way
 * out, the content record becomes a JSON object, its compact text is deflated, and the result is
 * Base64-encoded behind the prefix. On the way in, decode_share_code undoes those steps and caps
 * the inflated size, while read_manifest yields the same kind of JSON from a file.
 * import_shared_instance takes such a value, checks it member by member because it may have any
 * shape, and fills a staged instance that is registered only by the commit at its end.
 */
#include "packs/share.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <optional>
#include <utility>
#include <vector>

#include "backups/zip.hpp"
#include "content/install.hpp"
#include "content/kind.hpp"
#include "content/packs.hpp"
#include "content/record.hpp"
#include "core/events.hpp"
#include "instances/create.hpp"
#include "logger/log.hpp"
#include "packs/import.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::packs {

namespace sfs = std::filesystem;

namespace {

std::string deflate_raw(std::string_view data) {
  z_stream z{};
  // Negative window bits select raw DEFLATE with a 32 KiB window and no zlib header or checksum;
  // inflate_raw passes the same -15, and the two must agree or no code can be read back.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error("deflate: out of memory");
  // deflateBound gives the worst-case size, so a single Z_FINISH call can complete the stream and
  // no output loop is needed.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // total_out is read before deflateEnd, and the state is freed before rc is checked, so the throw
  // below leaks nothing.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw Error("deflate failed");
  return out;
}

enum class InflateError { None, Corrupt, Incomplete, TooLarge };

// Raw DEFLATE, never more than `cap` bytes out: a code is pasted from anywhere, and a few hundred
// bytes of it could otherwise stand for gigabytes.
InflateError inflate_raw(std::string_view data, size_t cap, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw Error("inflate: out of memory");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buf[16384];
  InflateError result = InflateError::None;
  // Each way out of the loop is a break rather than a return, so that inflateEnd below runs on all
  // of them.
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = sizeof buf - z.avail_out;
    // Checked before the append, so `out` never grows past the cap. With a cap of 1048576, 64 full
    // buffers of 16384 bytes just fit, and one more byte gives TooLarge.
    if (out.size() + got > cap) {
      result = InflateError::TooLarge;
      break;
    }
    out.append(buf, got);
    // The stream's end is tested only after the append, as the last call may deliver bytes too.
    // Input after the final block is ignored.
    if (rc == Z_STREAM_END) break;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) {
      result = InflateError::Corrupt;
      break;
    }
    // No progress possible: the input ended before the final block.
    if (rc == Z_BUF_ERROR || (z.avail_in == 0 && got == 0)) {
      result = InflateError::Incomplete;
      break;
    }
  }
  inflateEnd(&z);
  return result;
}

std::string corrupted_code() { return tr("Kód je poškozený", "The code is corrupted"); }

// One entry of "c" as the one-by-one installer takes it.
struct Item {
  std::string project;
  std::optional<std::string> version;
  std::string source;
  content::ContentKind kind = content::ContentKind::Mod;
};

// Only the integer 1 counts: true, "1" or a missing flag leaves the entry a Modrinth one.
bool is_curseforge_flag(const Json& v) { return v.is_number_integer() && v.get<int64_t>() == 1; }

content::ContentKind kind_at(const Json& entry, size_t i) {
  if (entry.is_array() && entry.size() > i && entry[i].is_string())
    return content::parse_kind(entry[i].get_ref<const std::string&>());
  return content::ContentKind::Mod;
}

// Gives nothing for an entry that is no array, is too short or holds another type at `i`, so a
// malformed entry doesn't end the import with an exception.
std::optional<std::string> text_item(const Json& entry, size_t i) {
  if (entry.is_array() && entry.size() > i && entry[i].is_string()) return entry[i].get<std::string>();
  return std::nullopt;
}

}  // namespace

Json build_share_payload(const instances::Instance& inst) {
  Json c = Json::array();
  // The order within an entry is the format itself: import_shared_instance reads the flag at 0,
  // project at 1, version at 2 and kind at 3. Moving one would misread codes already handed out.
  for (const auto& [key, t] : content::load_tracked_content(inst.id))
    c.push_back(Json::array({t.source == "curseforge" ? 1 : 0, t.projectId, t.versionId, t.kind}));
  Json payload = Json::object();
  payload["c"] = std::move(c);
  payload["l"] = inst.loader;
  payload["lv"] = inst.loaderVersion;
  payload["n"] = inst.name;
  payload["r"] = inst.recordingMode;
  payload["v"] = inst.mcVersion;
  return payload;
}

std::string payload_text(const Json& payload) { return dump_compact(payload); }

std::string encode_share_code(const Json& payload) {
  return std::string(kSharePrefix) + hash::base64url_encode(deflate_raw(payload_text(payload)), false);
}

std::string share_code(std::string_view id) {
  return encode_share_code(build_share_payload(instances::load_instance(id)));
}

Json decode_share_code(std::string_view code) {
  const std::string_view trimmed = text::trim(code);
  if (!text::starts_with(trimmed, kSharePrefix))
    throw Error(tr("Tohle není Corvane kód", "That isn't a Corvane code"));
  // Trimmed a second time, so white space between the prefix and the Base64 text is accepted as
  // well.
  const auto bytes = hash::base64url_decode(text::trim(trimmed.substr(kSharePrefix.size())));
  if (!bytes) throw Error(corrupted_code());
  std::string json;
  switch (inflate_raw(*bytes, kMaxPayloadBytes, json)) {
    case InflateError::None:
      break;
    case InflateError::Corrupt:
      throw Error("corrupt deflate stream");
    case InflateError::Incomplete:
      throw Error("incomplete deflate stream");
    case InflateError::TooLarge:
      throw Error(corrupted_code());
  }
  if (!text::is_valid_utf8(json)) throw Error("stream did not contain valid UTF-8");
  return parse_json(json);
}

Json read_manifest(const sfs::path& path) {
  if (!backups::stays_within(path.parent_path(), path))
    throw Error(fmt::format("read {}", path.string()), Error("the manifest leads outside its folder"));
  std::error_code ec;
  const auto size = sfs::file_size(path, ec);
  // When the size can't be read, the check is passed over and read_json is left to meet the
  // problem.
  if (!ec && size > kMaxPayloadBytes)
    throw Error(fmt::format("read {}", path.string()),
                Error(fmt::format("the manifest is larger than {} KiB", kMaxPayloadBytes >> 10)));
  return read_json(path);
}

instances::Instance import_shared_instance(const Json& payload, const sfs::path& overrides) {
  // Static, so that `member` can return a reference to it. A payload that isn't an object thus
  // looks like one with no members and ends at the missing version.
  static const Json kNull;
  auto member = [&](const char* key) -> const Json& {
    if (!payload.is_object()) return kNull;
    auto it = payload.find(key);
    return it == payload.end() ? kNull : *it;
  };
  const Json& v = member("v");
  if (!v.is_string()) throw Error(tr("chybí verze", "missing version"));

  instances::Instance rec;
  rec.name = member("n").is_string() ? member("n").get<std::string>() : "Shared instance";
  rec.icon = "share";
  rec.mcVersion = v.get<std::string>();
  rec.loader = member("l").is_string() ? member("l").get<std::string>() : "vanilla";
  rec.loaderVersion = member("lv").is_string() ? member("lv").get<std::string>() : "";
  rec.recordingMode = member("r").is_boolean() && member("r").get<bool>();
  // From here on the instance exists only as staged: a throw before commit() leaves none in the
  // list.
  instances::NewInstance staged(rec);
  const instances::Instance& inst = staged.instance();

  const Json c = member("c").is_array() ? member("c") : Json::array();
  std::vector<std::pair<std::string, content::ContentKind>> bulk;
  // These point into `c`, which must stay alive and unchanged until the loops over them are done.
  std::vector<const Json*> bulk_entries;
  std::vector<Item> one_by_one;
  for (const Json& e : c) {
    const bool cf = e.is_array() && !e.empty() && is_curseforge_flag(e[0]);
    const auto version = text_item(e, 2);
    // The bulk installer takes exact Modrinth versions only. [0, "a", "b"] goes to `bulk`, while
    // [1, "a", "b"] and [0, "a", ""] go to `one_by_one`, the latter without a version.
    if (!cf && version && !version->empty()) {
      bulk.emplace_back(*version, kind_at(e, 3));
      bulk_entries.push_back(&e);
      continue;
    }
    Item item;
    item.project = text_item(e, 1).value_or("");
    if (version && !version->empty()) item.version = version;
    item.source = cf ? "curseforge" : "modrinth";
    item.kind = kind_at(e, 3);
    one_by_one.push_back(std::move(item));
  }

  try {
    const content::BulkInstallOutcome out = content::install_modrinth_versions(inst.id, bulk);
    // Leftovers come back as version and kind alone, so this finds the project each version
    // belongs to. A leftover whose entry named no project is dropped.
    std::map<std::string, std::string> project_of;
    for (const Json* e : bulk_entries) {
      if (auto p = text_item(*e, 1)) project_of[*text_item(*e, 2)] = *p;
    }
    for (const auto& [version, kind] : out.leftovers) {
      auto it = project_of.find(version);
      if (it != project_of.end()) one_by_one.push_back(Item{it->second, version, "modrinth", kind});
    }
    // Dependencies come without a version or kind, so they are installed as mods with no version
    // fixed.
    for (const auto& project : out.pendingDependencies)
      one_by_one.push_back(Item{project, std::nullopt, "modrinth", content::ContentKind::Mod});
  } catch (...) {
    log::warn("packs", "modpack: bulk install failed, going one by one: {}", current_error().text());
    // None of the bulk result is available after a throw, so each bulk entry is queued again,
    // still with its exact version.
    for (const Json* e : bulk_entries)
      one_by_one.push_back(Item{text_item(*e, 1).value_or(""), text_item(*e, 2), "modrinth", kind_at(*e, 3)});
  }

  const std::string label = tr("Instaluji obsah", "Installing content");
  for (size_t i = 0; i < one_by_one.size(); ++i) {
    emit_progress(inst.id, label, i, one_by_one.size());
    const Item& item = one_by_one[i];
    try {
      content::install_content_item(inst.id, item.source, item.project, item.kind, item.version);
    } catch (...) {
      // A shared instance keeps what could be installed; the content list shows the rest missing.
    }
  }
  try {
    if (!overrides.empty()) move_overrides_into(overrides, instances::game_dir(inst.id));
  } catch (...) {
    // The throw skips the closing progress event below, so it is sent here as well.
    emit_progress(inst.id, "", 1, 0);
    throw;
  }
  emit_progress(inst.id, "", 1, 0);
  // Must stay last: it makes the instance visible, so content and overrides have to be in place by
  // then.
  return staged.commit();
}

}  // namespace cv::packs
