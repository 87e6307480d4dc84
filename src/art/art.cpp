// Works out an update name and picture addresses for each release in the patch notes and keeps the
// result for the life of the process. version_art holds the cache lock while compute fetches the
// notes, the news and a picture list, then walks the releases so that a hotfix can take over the
// art of its update. Names come out of the notes' text through update_name and its PCRE2 patterns,
// compiled on first use. Only the patch notes are required; if they fail, nothing is cached and
// the next call tries again. This macro must come before pcre2.h, where it selects the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "art/art.hpp"

#include <pcre2.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/json_members.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"

namespace cv::art {
namespace {

// Both members point to the same compiled pattern: owned would free it, code is the plain handle
// passed to the matching calls.
struct Pattern {
  std::unique_ptr<pcre2_code, void (*)(pcre2_code*)> owned;
  pcre2_code* code;
};

// Compiled once and kept for the process, never freed: art tasks may still run at exit.
const std::vector<Pattern>& patterns() {
  static const std::vector<Pattern>& compiled = *[] {
    const char* sources[] = {
        R"(^(?:Today )?([A-Z][\w' ]+?) (?:is out now|has landed|charges into|is here|arrives))",
        R"(has entered (The [A-Z][\w ]+?)[!.])",
        R"((?:the|our) ([A-Z][\w']*(?: (?:[A-Z][\w']*|of|the|to|and))*) (?:game )?(?:drop|[Uu]pdate)\b)",
    };
    auto* out = new std::vector<Pattern>;
    for (const char* src : sources) {
      int err = 0;
      PCRE2_SIZE off = 0;
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(src), PCRE2_ZERO_TERMINATED,
                                       PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &off, nullptr);
      if (!code) throw Error("update-name pattern does not compile");
      // The result is not checked because matching falls back to the interpreter when no JIT code
      // is available.
      pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
      out->push_back({{code, pcre2_code_free}, code});
    }
    return out;
  }();
  return compiled;
}

// The first capture group of the first match, or nothing.
std::optional<std::string> first_capture(const Pattern& p, std::string_view subject) {
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
      pcre2_match_data_create_from_pattern(p.code, nullptr), pcre2_match_data_free);
  std::unique_ptr<pcre2_match_context, void (*)(pcre2_match_context*)> mc(pcre2_match_context_create(nullptr),
                                                                          pcre2_match_context_free);
  // Short texts come from the network; a bound keeps a hostile one from stalling the call.
  pcre2_set_match_limit(mc.get(), 1'000'000);
  int rc = pcre2_match(p.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md.get(),
                       mc.get());
  // The return value is one more than the highest group that matched, so 2 means group 1 is there.
  // Negative values cover no match, invalid UTF-8 and the match limit; all of them count as no
  // name.
  if (rc < 2) return std::nullopt;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  if (ov[2] == PCRE2_UNSET) return std::nullopt;
  // Entries 2 and 3 are the byte offsets of group 1: for "Bench Drop is out now!" they are 0 and
  // 10.
  return std::string(subject.substr(ov[2], ov[3] - ov[2]));
}

// obj[key].url when obj[key] is an object with a string url.
std::optional<std::string> url_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_object()) return std::nullopt;
  auto u = it->find("url");
  if (u == it->end() || !u->is_string()) return std::nullopt;
  return u->get<std::string>();
}

// Used for the replies compute can do without: an Error becomes an empty result, while other
// exceptions still pass through.
std::optional<Json> try_get_json(const std::string& url) {
  try {
    return net::get_json(url);
  } catch (const Error&) {
    return std::nullopt;
  }
}

struct Release {
  std::string version, short_text, image;
};
struct News {
  std::string title_lower, url;
};

std::map<std::string, ArtEntry> compute() {
  const std::string content = net::endpoint("LAUNCHER_CONTENT");
  const std::string art_base = net::endpoint("SITE") + "/art/";

  Json notes;
  try {
    notes = net::get_json(content + "/v2/javaPatchNotes.json");
  } catch (const Error& e) {
    throw PlainError(e.text());
  }
  const Json news_reply = try_get_json(content + "/v2/news.json").value_or(Json::object());

  // Keys are lower case because the lookup below uses the lowered update name. Entries from
  // art.json are added to these or replace them.
  std::map<std::string, std::string> art_map = {
      {"wilderness bound", art_base + "wilderness-bound.jpg"},
      {"chaos cubed", art_base + "chaos-cubed.jpg"},
      {"tiny takeover", art_base + "tiny-takeover.jpg"},
      {"mounts of mayhem", art_base + "mounts-of-mayhem.jpg"},
      {"the copper age", art_base + "copper-age.jpg"},
  };
  if (auto list = try_get_json(art_base + "art.json"); list && list->is_object()) {
    for (const auto& [key, value] : list->items()) {
      if (!value.is_string()) continue;
      const std::string v = value.get<std::string>();
      // A full https address is kept as it is; anything else is taken as relative to art_base.
      art_map[text::to_lower(key)] = text::starts_with(v, "https://") ? v : art_base + v;
    }
  }

  std::vector<News> news;
  if (auto it = news_reply.is_object() ? news_reply.find("entries") : news_reply.end();
      news_reply.is_object() && it != news_reply.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      auto title = e.find("title");
      auto url = url_member(e, "newsPageImage");
      if (title == e.end() || !title->is_string() || !url) continue;
      news.push_back({text::to_lower(title->get<std::string>()), *url});
    }
  }

  std::vector<Release> releases;
  if (auto it = notes.is_object() ? notes.find("entries") : notes.end();
      notes.is_object() && it != notes.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object() || text_of(e, "type") != "release") continue;
      auto version = e.find("version");
      auto image = url_member(e, "image");
      if (version == e.end() || !version->is_string() || !image) continue;
      releases.push_back({version->get<std::string>(), text_of(e, "shortText"), *image});
    }
  }

  std::map<std::string, ArtEntry> result;
  std::optional<ArtEntry> current;
  std::string current_version;
  // Goes from the last entry to the first, so a hotfix can use the named update that stands after
  // it in the list. If a version occurs twice, the one nearer the front of the list wins.
  for (auto r = releases.rbegin(); r != releases.rend(); ++r) {
    const ArtEntry plain{"", content + r->image, std::nullopt, std::nullopt};
    ArtEntry entry = plain;
    // Tested before the name search, so a hotfix text that mentions an update does not become a
    // new current update.
    if (text::to_lower(r->short_text).find("hotfix") != std::string::npos) {
      // A hotfix copies the whole entry, image included, only within the same major version:
      // 1.21.5 can follow 1.21.4, but not 1.20.6. Otherwise it keeps its own plain image.
      if (current && major_version(current_version) == major_version(r->version)) {
        entry = *current;
        current_version = r->version;
      }
    } else if (auto name = update_name(r->short_text)) {
      const std::string lower = text::to_lower(*name);
      entry.name = *name;
      // The first news item whose title contains the name supplies the wide picture; without one,
      // wide stays empty.
      for (const auto& n : news) {
        if (n.title_lower.find(lower) != std::string::npos) {
          entry.wide = content + n.url;
          break;
        }
      }
      if (auto hd = art_map.find(lower); hd != art_map.end()) entry.hd = hd->second;
      current = entry;
      current_version = r->version;
    }
    result[r->version] = std::move(entry);
  }
  return result;
}

struct Cache {
  std::mutex mu;
  // Empty means not computed yet; a computed but empty map still counts as a result.
  std::optional<std::map<std::string, ArtEntry>> value;
};

// Never freed: an art request on a task thread may still use it while the process exits.
Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

}  // namespace

OrderedJson to_json(const ArtEntry& e) {
  OrderedJson j = OrderedJson::object();
  j["name"] = e.name;
  j["image"] = e.image;
  // A missing picture is written as null, so the key is present either way.
  j["wide"] = e.wide ? OrderedJson(*e.wide) : OrderedJson(nullptr);
  j["hd"] = e.hd ? OrderedJson(*e.hd) : OrderedJson(nullptr);
  return j;
}

std::optional<std::string> update_name(std::string_view short_text) {
  for (const auto& p : patterns()) {
    auto cap = first_capture(p, short_text);
    if (!cap) continue;
    std::string name(text::trim(*cap));
    // A match that is too short (in bytes) or starts with "Minecraft" ends the search with no
    // name; the remaining patterns are not tried.
    if (name.size() < 4 || text::starts_with(name, "Minecraft")) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

std::string major_version(std::string_view version) {
  auto first = version.find('.');
  if (first == std::string_view::npos) return std::string(version);
  auto second = version.find('.', first + 1);
  // "1.21.4" gives "1.21". With a single dot the second search returns npos and substr keeps the
  // whole text, so "1.21" stays "1.21".
  return std::string(version.substr(0, second));
}

std::map<std::string, ArtEntry> version_art() {
  auto& c = cache();
  // Held across the requests: a call arriving meanwhile waits and then answers the cached result.
  std::lock_guard hold(c.mu);
  if (c.value) return *c.value;
  auto result = compute();
  // Stored only after compute has returned, so an exception leaves the cache empty.
  c.value = result;
  return result;
}

// Takes the same lock, so it waits for a computation in progress and then discards its result.
void reset_art_cache_for_tests() {
  auto& c = cache();
  std::lock_guard hold(c.mu);
  c.value.reset();
}

}  // namespace cv::art
