/*
 * Runs one turn of the mod assistant and installs what the user chose from it. The page's messages
 * are checked field by field, sent to the service as one JSON body, and the search texts in its
 * answer are resolved to real Modrinth projects one after another. Building makes an instance
 * first and then installs into the id it was given, while adding goes straight to the installer.
 * Only the instance id and the slugs link a chat to a later build or add; nothing is remembered
 * between calls.
 */
#include "optimizer/modbot.hpp"

#include <fmt/format.h>

#include <set>

#include "content/install.hpp"
#include "content/search.hpp"
#include "core/commands.hpp"
#include "core/json_members.hpp"
#include "instances/create.hpp"
#include "instances/store.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"

namespace cv::optimizer {

namespace {

// Empty text is blank too, since the search finds nothing in it either.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

}  // namespace

bool msgs_refuse_repeated_key(int depth, std::string_view key) {
  return depth == 2 && (key == "role" || key == "content");
}

std::vector<Msg> msgs_from_json(const Json& value) {
  if (!value.is_array()) throw Error(json_type_mismatch(value, "a sequence"));
  std::vector<Msg> out;
  out.reserve(value.size());
  for (const Json& m : value) {
    if (!m.is_object()) throw Error(json_type_mismatch(m, "struct Msg"));
    // A missing key and a value of the wrong type get different reasons. The role is read first,
    // so a message lacking both fields is reported for its role.
    auto field = [&](const char* key) {
      const auto it = m.find(key);
      if (it == m.end()) throw Error(fmt::format("missing field `{}`", key));
      if (!it->is_string()) throw Error(json_type_mismatch(*it, "a string"));
      return it->get<std::string>();
    };
    Msg msg;
    msg.role = field("role");
    msg.content = field("content");
    out.push_back(std::move(msg));
  }
  return out;
}

std::string modbot_request_body(const std::string& mc, const std::string& loader,
                                const std::vector<Msg>& messages) {
  Json list = Json::array();
  for (const Msg& m : messages) list.push_back({{"role", m.role}, {"content", m.content}});
  // Json sorts its keys, so the body reads lang, loader, mc, messages whatever order they are
  // listed in here.
  const Json body = {
      {"mc", mc}, {"loader", loader}, {"lang", is_english() ? "en" : "cs"}, {"messages", list}};
  return dump_compact(body);
}

ModbotReply modbot_chat(const std::string& mc, const std::string& loader, const std::vector<Msg>& messages) {
  // The assistant needs no sign-in: no Authorization header, not the social client.
  const net::HttpResponse res = net::http_client().send(net::json_request(
      "POST", net::endpoint("SOCIAL") + "/social/modbot", modbot_request_body(mc, loader, messages)));
  if (!res.ok()) throw Error(fmt::format("Tesmara proxy HTTP {}", net::status_text(res.status)));
  // Text that is not JSON throws to the caller, whereas valid JSON that is not an object gives an
  // empty reply.
  const Json body = parse_json(res.body);

  ModbotReply out;
  if (!body.is_object()) return out;
  out.reply = text_of(body, "reply");
  const auto limited = body.find("limited");
  // A "limited" of any type but boolean counts as false.
  out.limited = limited != body.end() && limited->is_boolean() && limited->get<bool>();
  const auto picks = body.find("picks");
  // An answer without picks is normal: the reply text stands alone.
  if (picks == body.end() || !picks->is_array()) return out;

  // Two picks that find the same project each get a different one.
  std::set<std::string> used;
  for (const Json& pick : *picks) {
    const auto query = pick.is_object() ? string_member(pick, "query") : std::nullopt;
    if (!query) continue;
    content::SearchParams params;
    params.source = "modrinth";
    params.kind = content::ContentKind::Mod;
    params.query = *query;
    params.gameVersion = mc;
    // The same fallback as in modbot_build, so the suggestions fit the loader a new instance would
    // get.
    params.loader = loader.empty() ? "fabric" : loader;
    params.sort = "relevance";
    content::SearchResult found;
    try {
      found = content::search_projects(params);
    } catch (...) {
      continue;  // only this pick is lost
    }
    for (content::SearchHit& hit : found.hits) {
      // insert() fails for an id already handed out. If two picks both find A and then B, the
      // first gets A and the second B; a pick whose hits are all used adds nothing.
      if (!used.insert(hit.id).second) continue;
      // Moving the id is fine here because the set took its own copy above.
      out.mods.push_back({std::move(hit.id), std::move(hit.slug), std::move(hit.title),
                          std::move(hit.description), std::move(hit.iconUrl), hit.downloads,
                          text_of(pick, "reason")});
      break;
    }
  }
  return out;
}

instances::Instance modbot_build(const std::string& mc, const std::string& loader, const std::string& name,
                                 const std::vector<std::string>& slugs) {
  instances::Instance rec;
  rec.name = blank(name) ? "Tesmara " + mc : name;
  rec.icon = "modpack";
  rec.mcVersion = mc;
  rec.loader = loader.empty() ? "fabric" : loader;
  instances::Instance made;
  try {
    made = instances::init_instance(rec);
  } catch (...) {
    instances::emit_instances_changed();
    throw;
  }
  // The id comes from the record that was returned, as none is set in the one passed in.
  content::install_modrinth_projects(made.id, slugs, content::ContentKind::Mod);
  // Sent after the installs, so a reload at this signal finds the mods in place.
  instances::emit_instances_changed();
  return made;
}

InstallResult modbot_add(const std::string& instance, const std::vector<std::string>& slugs) {
  return content::install_modrinth_projects(instance, slugs, content::ContentKind::Mod);
}

OrderedJson modbot_reply_to_json(const ModbotReply& r) {
  // OrderedJson keeps the order of assignment, so the lines below fix the order of keys the page
  // sees.
  OrderedJson mods = OrderedJson::array();
  for (const ModbotMod& m : r.mods) {
    OrderedJson o = OrderedJson::object();
    o["id"] = m.id;
    o["slug"] = m.slug;
    o["title"] = m.title;
    o["description"] = m.description;
    o["iconUrl"] = m.iconUrl;
    o["downloads"] = m.downloads;
    o["reason"] = m.reason;
    mods.push_back(std::move(o));
  }
  OrderedJson o = OrderedJson::object();
  o["reply"] = r.reply;
  o["limited"] = r.limited;
  o["mods"] = std::move(mods);
  return o;
}

}  // namespace cv::optimizer
