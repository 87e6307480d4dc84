/*
 * Gathers what the page shows about one project from fresh requests to Modrinth or CurseForge. The
 * instance is loaded first, because the version lists are fetched for it, and the source then
 * picks one of two branches. Each branch makes one request it can't do without, whose error ends
 * the call, and further ones whose failure only leaves their part empty. Both branches end in the
 * same JSON shape, so the page needn't know which provider answered.
 */
#include "content/details.hpp"

#include "content/providers.hpp"
#include "content/search.hpp"
#include "instances/instance.hpp"
#include "net/http.hpp"

namespace cv::content {

namespace {

// Both providers' versions pass through here, which keeps their keys alike. Most parameters are
// strings in a row, so two swapped arguments would still compile.
OrderedJson version_json(std::string id, std::string name, std::string number, std::vector<std::string> games,
                         std::vector<std::string> loaders, std::string date, std::string kind) {
  OrderedJson o = OrderedJson::object();
  o["id"] = std::move(id);
  o["name"] = std::move(name);
  o["versionNumber"] = std::move(number);
  o["gameVersions"] = std::move(games);
  o["loaders"] = std::move(loaders);
  o["date"] = std::move(date);
  o["kind"] = std::move(kind);
  return o;
}

OrderedJson details_json(const SearchHit& hit, std::string body, std::vector<std::string> gallery,
                         OrderedJson versions) {
  OrderedJson o = OrderedJson::object();
  o["hit"] = search_hit_to_json(hit);
  o["body"] = std::move(body);
  o["gallery"] = std::move(gallery);
  o["versions"] = std::move(versions);
  return o;
}

// The owner's name, else the first member's; empty without members.
std::string owner_of(const Json& members) {
  // After a failed member request the value is still null, and this test turns it into an empty
  // author.
  if (!members.is_array() || members.empty()) return "";
  for (const Json& m : members)
    if (text_of(m, "role") == "Owner") return text_of(member_or_null(m, "user"), "username");
  return text_of(member_or_null(members.front(), "user"), "username");
}

// The id may also be a slug, so the card takes its id and slug from the answer rather than from
// the argument. The project request comes first and is not caught: without it there is nothing to
// show.
OrderedJson modrinth_details(const std::string& id, ContentKind kind, const instances::Instance& inst) {
  const std::string base = modrinth_api() + "/project/" + path_encode(id);
  const Json project = net::get_json(base);
  // Assigned only once the whole list has come, so a failure leaves it empty, not half filled.
  std::vector<Json> versions;
  try {
    versions = fetch_modrinth_versions(id, inst, kind);
  } catch (...) {
  }
  Json members;
  try {
    members = net::get_json(base + "/members");
  } catch (...) {
  }
  SearchHit hit;
  hit.source = "modrinth";
  hit.id = text_of(project, "id");
  hit.slug = text_of(project, "slug");
  hit.title = text_of(project, "title");
  hit.description = text_of(project, "description");
  hit.author = owner_of(members);
  hit.iconUrl = text_of(project, "icon_url");
  hit.downloads = unsigned_of(project, "downloads").value_or(0);
  hit.updated = text_of(project, "updated");
  hit.categories = collect_json_strings(member_or_null(project, "categories"));
  // The path uses the project's own type, not the kind asked for: type "shader" and slug "abc" end
  // in "/shader/abc", and a project without a type goes under "/mod/".
  hit.url = modrinth_site() + "/" + string_member(project, "project_type").value_or("mod") + "/" + hit.slug;
  OrderedJson list = OrderedJson::array();
  for (const Json& v : versions) list.push_back(modrinth_project_version(v));
  return details_json(hit, text_of(project, "body"), gallery_urls(member_or_null(project, "gallery")),
                      std::move(list));
}

OrderedJson curseforge_details(const std::string& id, ContentKind kind, const instances::Instance& inst) {
  const std::string base = "/mods/" + path_encode(id);
  // Held by value, since the response it is taken from is a temporary that ends with this
  // statement.
  const Json mod = member_or_null(curseforge_request(base), "data");
  std::string body;
  try {
    // The description is a request of its own, whose "data" is the text itself.
    body = text_of(curseforge_request(base + "/description"), "data");
  } catch (...) {
  }
  std::vector<Json> files;
  try {
    files = fetch_curseforge_files(id, inst, kind);
  } catch (...) {
  }
  OrderedJson list = OrderedJson::array();
  for (const Json& f : files) list.push_back(curseforge_project_version(f));
  return details_json(curseforge_hit_to_search_hit(mod), std::move(body),
                      gallery_urls(member_or_null(mod, "screenshots")), std::move(list));
}

}  // namespace

// Entries without a text url don't count towards the limit: with limit 2, the urls a, none, b, c
// give a and b. Anything but an array, such as the null of a missing member, gives an empty list.
std::vector<std::string> gallery_urls(const Json& items, size_t limit) {
  std::vector<std::string> out;
  if (!items.is_array()) return out;
  for (const Json& item : items) {
    if (out.size() >= limit) break;
    if (auto url = string_member(item, "url")) out.push_back(std::move(*url));
  }
  return out;
}

OrderedJson modrinth_project_version(const Json& v) {
  return version_json(text_of(v, "id"), text_of(v, "name"), text_of(v, "version_number"),
                      collect_json_strings(member_or_null(v, "game_versions")),
                      collect_json_strings(member_or_null(v, "loaders")), text_of(v, "date_published"),
                      string_member(v, "version_type").value_or("release"));
}

// Release type 2 is a beta and 3 an alpha; 1, any other number and a missing type all count as a
// release.
OrderedJson curseforge_project_version(const Json& f) {
  std::string kind = "release";
  const Json& type = member_or_null(f, "releaseType");
  if (type.is_number_integer()) {
    if (type.get<int64_t>() == 2) kind = "beta";
    if (type.get<int64_t>() == 3) kind = "alpha";
  }
  // The numeric id becomes text, as Modrinth's ids are, and a missing one becomes "0". The file
  // name serves as the version number, and the loader list is always empty here.
  return version_json(std::to_string(unsigned_of(f, "id").value_or(0)), text_of(f, "displayName"),
                      text_of(f, "fileName"), collect_json_strings(member_or_null(f, "gameVersions")), {},
                      text_of(f, "fileDate"), std::move(kind));
}

// Any source other than "curseforge" is answered by Modrinth. An instance that doesn't load throws
// before a request is made.
OrderedJson fetch_project_details(const std::string& source, const std::string& id, ContentKind kind,
                                  const std::string& instance) {
  const instances::Instance inst = instances::load_instance(instance);
  return source == "curseforge" ? curseforge_details(id, kind, inst) : modrinth_details(id, kind, inst);
}

}  // namespace cv::content
