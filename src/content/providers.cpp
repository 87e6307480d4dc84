/*
 * Builds the Modrinth and CurseForge request addresses and hands back the replies as parsed JSON.
 * CurseForge listings pass through curseforge_request, which obtains and checks the key and turns
 * refusals into readable errors, while Modrinth listings go straight to net::get_json. Both fetch
 * functions narrow the query by game version and, for mods, by loader, and preferred_version can
 * then pick one record from a list. A listing reply of the wrong JSON shape gives an empty list
 * instead of an error.
 */
#include "content/providers.hpp"

#include <algorithm>

#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

#ifndef CV_CURSEFORGE_KEY
#define CV_CURSEFORGE_KEY ""
#endif

namespace cv::content {

namespace {

// A header value may hold tabs but no other control character: CR or LF would start a header of
// their own.
bool sendable_header_value(std::string_view v) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
  // below 32 and be refused.
  return std::none_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 32 && u != '\t') || u == 127;
  });
}

}  // namespace

std::string modrinth_api() { return net::endpoint("MODRINTH") + "/v2"; }
std::string curseforge_api() { return net::endpoint("CURSEFORGE") + "/v1"; }
std::string modrinth_site() { return "https://modrinth.com"; }

std::string query_encode(std::string_view value) { return text::percent_encode(value); }
std::string path_encode(std::string_view value) { return text::path_segment(value); }

// For example {"quilt", "fabric"} becomes %5B%22quilt%22%2C%22fabric%22%5D.
std::string json_list_query(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& s : items) list.push_back(s);
  return query_encode(dump_compact(list));
}

std::string curseforge_key() {
  // Trimming comes first, so a setting of blanks alone counts as not set and the built-in key is
  // used.
  std::string key(text::trim(current_settings().curseforgeKey));
  if (key.empty()) key = CV_CURSEFORGE_KEY;
  return key;
}

Json curseforge_request(const std::string& path) {
  const std::string key = curseforge_key();
  if (key.empty())
    throw Error(tr("CurseForge potřebuje API klíč — vlož ho v Nastavení.",
                   "CurseForge needs an API key — add it in Settings."));
  if (!sendable_header_value(key))
    throw Error(tr("CurseForge API klíč obsahuje znak, který nejde poslat v hlavičce — oprav ho v Nastavení.",
                   "The CurseForge API key holds a character that cannot be sent in a header — fix it in "
                   "Settings."));
  net::HttpRequest req;
  req.url = curseforge_api() + path;
  req.headers.emplace_back("x-api-key", key);
  net::HttpResponse res;
  try {
    res = net::http_client().send(req);
  } catch (const net::ResponseBodyError& e) {
    // The status arrived but the body did not. An error status is still enough to choose the
    // message below, so only a success status, whose body is needed, fails here.
    res.status = e.status();
    if (res.ok()) throw Error("CurseForge " + path, e);
  } catch (const Error& e) {
    throw Error("CurseForge " + path, e);
  }
  if (res.status == 403) {
    // 12 is the length of "/mods/search", so the test matches whatever query follows. A 403 on
    // another path is put down to the key itself.
    if (path.compare(0, 12, "/mods/search") == 0)
      throw Error(
          tr("CurseForge zatím nepovolil vyhledávání pro tenhle API klíč. Instalace a aktualizace z "
             "CurseForge fungují — mody zatím hledej na Modrinthu.",
             "CurseForge hasn't enabled search for this API key yet. Installs and updates from "
             "CurseForge work — search on Modrinth for now."));
    throw Error(tr("CurseForge odmítl API klíč — zkontroluj ho v Nastavení.",
                   "CurseForge rejected the API key — check it in Settings."));
  }
  if (!res.ok()) throw Error(fmt::format("CurseForge {} ({})", path, net::status_text(res.status)));
  try {
    return parse_json(res.body);
  } catch (const Error& e) {
    throw Error("error decoding response body", e);
  }
}

// Nothing for an unknown loader; fetch_curseforge_files then leaves the loader out of its query.
std::optional<int> curseforge_loader_type(std::string_view loader) {
  if (loader == "forge") return 1;
  if (loader == "fabric") return 4;
  if (loader == "quilt") return 5;
  if (loader == "neoforge") return 6;
  return std::nullopt;
}

std::vector<std::string> modrinth_loader_list(std::string_view loader) {
  if (loader == "fabric") return {"fabric"};
  if (loader == "quilt") return {"quilt", "fabric"};
  if (loader == "forge") return {"forge"};
  if (loader == "neoforge") return {"neoforge"};
  return {};
}

std::vector<Json> fetch_curseforge_files(const std::string& mod_id, const instances::Instance& instance,
                                         ContentKind kind) {
  std::string path = "/mods/" + path_encode(mod_id) + "/files?";
  // A modpack is not tied to the instance's game version or loader, so neither is sent.
  if (kind == ContentKind::Modpack) {
    path += "pageSize=50";
  } else {
    path += "gameVersion=" + query_encode(instance.mcVersion) + "&pageSize=50";
    if (kind == ContentKind::Mod) {
      if (auto type = curseforge_loader_type(instance.loader))
        path += "&modLoaderType=" + std::to_string(*type);
    }
  }
  Json reply = curseforge_request(path);
  std::vector<Json> files;
  if (reply.is_object()) {
    if (auto it = reply.find("data"); it != reply.end() && it->is_array())
      files = it->get<std::vector<Json>>();
  }
  // Newest first; undated files after every dated one, keeping their order.
  std::stable_sort(files.begin(), files.end(), [](const Json& a, const Json& b) {
    // Dates are compared as text, which gives time order only while they share one format.
    auto da = string_member(a, "fileDate");
    auto db = string_member(b, "fileDate");
    // Two undated records must compare as equal, or the ordering would be invalid for the sort;
    // stable_sort then leaves them as they came.
    if (!da || !db) return da.has_value() && !db.has_value();
    return *da > *db;
  });
  return files;
}

std::vector<Json> fetch_modrinth_versions(const std::string& project_id, const instances::Instance& instance,
                                          ContentKind kind) {
  std::string url = modrinth_api() + "/project/" + path_encode(project_id) + "/version";
  if (kind != ContentKind::Modpack) {
    // Version 1.20.1 is sent as ?game_versions=%5B%221.20.1%22%5D.
    url += "?game_versions=" + json_list_query({instance.mcVersion});
    if (kind == ContentKind::Mod) {
      const auto loaders = modrinth_loader_list(instance.loader);
      if (!loaders.empty()) url += "&loaders=" + json_list_query(loaders);
    }
  }
  Json reply = net::get_json(url);
  if (!reply.is_array()) return {};
  return reply.get<std::vector<Json>>();
}

// The flag tells only releases from the rest, so a beta and an alpha rank alike and their dates
// decide.
VersionKey version_preference_key(const Json& version) {
  return VersionKey{text_of(version, "version_type") == "release", text_of(version, "date_published")};
}

// The result points into `versions`, so it is valid only while that vector lives unchanged. A
// release from January beats a beta from May, because the release flag is compared before the
// date.
const Json* preferred_version(const std::vector<Json>& versions) {
  const Json* best = nullptr;
  VersionKey best_key;
  for (const Json& v : versions) {
    VersionKey key = version_preference_key(v);
    // Using >= instead of > is what lets the later of two equal keys win.
    if (!best || key >= best_key) {
      best = &v;
      best_key = std::move(key);
    }
  }
  return best;
}

std::vector<std::string> collect_json_strings(const Json* array) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const Json& v : *array)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

std::vector<std::string> collect_json_strings(const Json& array) { return collect_json_strings(&array); }

}  // namespace cv::content
