/*
 * Sends one search to Modrinth or CurseForge and brings the reply into a common form for the page.
 * search_projects picks the service; its search function turns the parameters into that service's
 * URL, makes a single request, and passes each element of the reply's result array through the
 * matching hit mapper. The total is read separately from the hits, so it can be far larger than
 * the page returned. The two JSON writers then turn the finished result into the answer. Nothing
 * is kept between calls.
 */
#include "content/search.hpp"

#include <cmath>
#include <limits>

#include "content/providers.hpp"
#include "net/http.hpp"

namespace cv::content {

namespace {

// Upper bound for the total reported for CurseForge, whose search serves nothing beyond its first
// 10,000 results; a larger total would promise pages that cannot be fetched.
constexpr uint64_t kCurseForgeTotalCap = 10000;

// Only these fixed words can come back, so the result goes into the URL unencoded; an empty or
// unknown sort becomes "relevance".
std::string modrinth_index(const std::string& sort) {
  if (sort == "newest" || sort == "updated" || sort == "downloads") return sort;
  return "relevance";
}

// "newest" and "updated" share field 3, so both give the same order here, unlike on Modrinth. An
// empty or unknown sort gets 2.
int curseforge_sort_field(const std::string& sort) {
  if (sort == "newest" || sort == "updated") return 3;
  if (sort == "downloads") return 6;
  return 2;
}

SearchResult search_modrinth(const SearchParams& p) {
  // Modrinth joins the inner arrays with AND and the entries within one with OR. A mod search for
  // 1.20.1 with loaders a and b gives
  // [["project_type:mod"],["versions:1.20.1"],["categories:a","categories:b"]].
  Json facets = Json::array();
  facets.push_back(Json::array({"project_type:" + std::string(modrinth_project_type(p.kind))}));
  if (!p.gameVersion.empty()) facets.push_back(Json::array({"versions:" + p.gameVersion}));
  if (p.kind == ContentKind::Mod) {
    Json group = Json::array();
    for (const auto& l : modrinth_loader_list(p.loader)) group.push_back("categories:" + l);
    // With no loader names the group is left out, so the search is not narrowed by loader.
    if (!group.empty()) facets.push_back(std::move(group));
  }
  if (!p.category.empty()) facets.push_back(Json::array({"categories:" + p.category}));
  // The facets are JSON text, so their quotes and brackets must be encoded like the query. The
  // offset counts results, not pages: the second page starts at 20.
  const std::string url = modrinth_api() + "/search?query=" + query_encode(p.query) +
                          "&facets=" + query_encode(dump_compact(facets)) +
                          "&index=" + modrinth_index(p.sort) + "&offset=" + std::to_string(p.offset) +
                          "&limit=20";
  const Json reply = net::get_json(url);
  SearchResult out;
  const Json& hits = member_or_null(reply, "hits");
  if (hits.is_array())
    for (const Json& h : hits) out.hits.push_back(modrinth_hit_to_search_hit(h));
  out.total = unsigned_of(reply, "total_hits").value_or(0);
  return out;
}

SearchResult search_curseforge(const SearchParams& p) {
  std::string path = "/mods/search?gameId=432&classId=" + std::to_string(curseforge_class_id(p.kind)) +
                     "&searchFilter=" + query_encode(p.query) +
                     "&sortField=" + std::to_string(curseforge_sort_field(p.sort)) +
                     "&sortOrder=desc&pageSize=20&index=" + std::to_string(p.offset);
  if (!p.gameVersion.empty()) path += "&gameVersion=" + query_encode(p.gameVersion);
  if (p.kind == ContentKind::Mod) {
    // A loader without a CurseForge number leaves the parameter out, and the search then covers
    // every loader.
    if (auto type = curseforge_loader_type(p.loader)) path += "&modLoaderType=" + std::to_string(*type);
  }
  const Json reply = curseforge_request(path);
  SearchResult out;
  const Json& data = member_or_null(reply, "data");
  if (data.is_array())
    for (const Json& m : data) out.hits.push_back(curseforge_hit_to_search_hit(m));
  // A totalCount of 25000 is reported as 10000; a missing one as 0.
  out.total = std::min(unsigned_of(member_or_null(reply, "pagination"), "totalCount").value_or(0),
                       kCurseForgeTotalCap);
  return out;
}

// A JSON number as a download count: truncated, negative values 0, beyond the range the largest.
uint64_t count_of(const Json& v) {
  // Must come before the signed test, which also accepts unsigned numbers: a count above the
  // int64_t range would be read as negative there and end up as 0.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return v.get<int64_t>() < 0 ? 0 : uint64_t(v.get<int64_t>());
  if (!v.is_number_float()) return 0;
  const double d = v.get<double>();
  if (std::isnan(d) || d <= 0) return 0;
  // The limit is 2^64, which a double holds exactly. Converting a double at or above it to
  // uint64_t is undefined, so it is caught before the cast; 1234.9 passes and becomes 1234.
  if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return uint64_t(d);
}

}  // namespace

SearchResult search_projects(const SearchParams& params) {
  return params.source == "curseforge" ? search_curseforge(params) : search_modrinth(params);
}

SearchHit modrinth_hit_to_search_hit(const Json& hit) {
  SearchHit h;
  h.source = "modrinth";
  h.id = text_of(hit, "project_id");
  h.slug = text_of(hit, "slug");
  h.title = text_of(hit, "title");
  h.description = text_of(hit, "description");
  h.author = text_of(hit, "author");
  h.iconUrl = text_of(hit, "icon_url");
  h.downloads = unsigned_of(hit, "downloads").value_or(0);
  h.updated = text_of(hit, "date_modified");
  h.categories = collect_json_strings(member_or_null(hit, "display_categories"));
  // Uses the slug set above and the hit's own project type, with "mod" when it has none: type
  // "shader" and slug "example" end in "/shader/example".
  h.url = modrinth_site() + "/" + string_member(hit, "project_type").value_or("mod") + "/" + h.slug;
  return h;
}

SearchHit curseforge_hit_to_search_hit(const Json& mod) {
  SearchHit h;
  h.source = "curseforge";
  // The numeric id becomes decimal text so that both services share one id type; an id that cannot
  // be read becomes "0".
  h.id = std::to_string(unsigned_of(mod, "id").value_or(0));
  h.slug = text_of(mod, "slug");
  h.title = text_of(mod, "name");
  h.description = text_of(mod, "summary");
  const Json& authors = member_or_null(mod, "authors");
  // Only the first listed author is shown. The empty test must come first, as front() on an empty
  // array is undefined.
  if (authors.is_array() && !authors.empty()) h.author = text_of(authors.front(), "name");
  h.iconUrl = text_of(member_or_null(mod, "logo"), "thumbnailUrl");
  // Read with count_of because the count may arrive as a floating-point number, such as 1234.0.
  h.downloads = count_of(member_or_null(mod, "downloadCount"));
  h.updated = text_of(mod, "dateModified");
  const Json& categories = member_or_null(mod, "categories");
  if (categories.is_array()) {
    for (const Json& c : categories) {
      // Keeps at most three names. Entries without a text name are not counted, so a later named
      // one can still fill the place.
      if (h.categories.size() == 3) break;
      if (auto name = string_member(c, "name")) h.categories.push_back(std::move(*name));
    }
  }
  h.url = text_of(member_or_null(mod, "links"), "websiteUrl");
  return h;
}

OrderedJson search_hit_to_json(const SearchHit& h) {
  OrderedJson o = OrderedJson::object();
  o["source"] = h.source;
  o["id"] = h.id;
  o["slug"] = h.slug;
  o["title"] = h.title;
  o["description"] = h.description;
  o["author"] = h.author;
  o["iconUrl"] = h.iconUrl;
  o["downloads"] = h.downloads;
  o["updated"] = h.updated;
  o["categories"] = h.categories;
  o["url"] = h.url;
  return o;
}

OrderedJson search_result_to_json(const SearchResult& result) {
  // Created as an array so that a search without hits answers [] and not null.
  OrderedJson hits = OrderedJson::array();
  for (const auto& h : result.hits) hits.push_back(search_hit_to_json(h));
  OrderedJson o = OrderedJson::object();
  o["hits"] = std::move(hits);
  o["total"] = result.total;
  return o;
}

}  // namespace cv::content
