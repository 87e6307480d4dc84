#pragma once
// Searching Modrinth or CurseForge for mods, resource packs, shader packs and modpacks: one
// request, one page of up to 20 results in a form that does not depend on the service.
#include <cstdint>
#include <string>
#include <vector>

#include "content/kind.hpp"
#include "core/json.hpp"

namespace cv::content {

struct SearchParams {
  std::string source;  // "curseforge", or anything else for Modrinth
  std::string query;   // sent as typed
  std::string gameVersion;
  std::string loader;    // used for mods only
  std::string sort;      // "relevance", "newest", "updated" or "downloads"
  std::string category;  // Modrinth only
  uint32_t offset = 0;
  ContentKind kind = ContentKind::Mod;
};

struct SearchHit {
  std::string source;
  std::string id;
  std::string slug;
  std::string title;
  std::string description;
  std::string author;
  std::string iconUrl;
  uint64_t downloads = 0;
  std::string updated;
  std::vector<std::string> categories;
  std::string url;
};

struct SearchResult {
  std::vector<SearchHit> hits;
  uint64_t total = 0;
};

// Throws the request's error; there are no partial results.
SearchResult search_projects(const SearchParams& params);

SearchHit modrinth_hit_to_search_hit(const Json& hit);
SearchHit curseforge_hit_to_search_hit(const Json& mod);
// Members in field order.
OrderedJson search_hit_to_json(const SearchHit& hit);
// {"hits": [...], "total": n}
OrderedJson search_result_to_json(const SearchResult& result);

}  // namespace cv::content
