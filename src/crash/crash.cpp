#define PCRE2_CODE_UNIT_WIDTH 8
#include "crash/crash.hpp"

#include <pcre2.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::crash {
namespace {

namespace stdfs = std::filesystem;

// A crash report older than this belongs to an earlier run.
constexpr int64_t kMaxReportAgeSecs = 600;
constexpr size_t kExcerptLines = 12;
constexpr size_t kExcerptLineChars = 300;
constexpr size_t kJavaStartLines = 20;
// The text comes from the game and its mods; a bound keeps a pathological line from stalling the
// exit of a game (a failed match counts as no match).
constexpr uint32_t kMatchLimit = 5'000'000;

class Regex {
 public:
  explicit Regex(const char* source) {
    int err = 0;
    PCRE2_SIZE off = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                          &err, &off, nullptr);
    if (!code_) std::abort();  // fixed patterns: a compile failure is a programming error
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~Regex() { pcre2_code_free(code_); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The subject must be valid UTF-8. Returns the first capture group of the leftmost match (the
  // whole match when the pattern has no group), or nothing.
  std::optional<std::string_view> find(std::string_view subject) const {
    thread_local struct Scratch {
      pcre2_match_context* ctx = nullptr;
      ~Scratch() { pcre2_match_context_free(ctx); }
    } scratch;
    if (!scratch.ctx) {
      scratch.ctx = pcre2_match_context_create(nullptr);
      pcre2_set_match_limit(scratch.ctx, kMatchLimit);
    }
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
        pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                         PCRE2_NO_UTF_CHECK, md.get(), scratch.ctx);
    if (rc <= 0) return std::nullopt;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    int group = rc >= 2 ? 1 : 0;
    if (ov[2 * group] == PCRE2_UNSET) return std::string_view();
    return subject.substr(ov[2 * group], ov[2 * group + 1] - ov[2 * group]);
  }

 private:
  pcre2_code* code_ = nullptr;
};

struct Cause {
  Regex pattern;
  const char* title_cs;
  const char* title_en;
  const char* detail_cs;
  const char* detail_en;
};

// Tried in order; the first match names the cause. Built once, on first use, and never freed:
// a game watcher may still read it while the process exits.
const std::vector<std::unique_ptr<Cause>>& crash_patterns() {
  static const auto& table = *new auto([] {
    struct Row {
      const char* pattern;
      const char *title_cs, *title_en, *detail_cs, *detail_en;
    };
    const Row rows[] = {
        {"OutOfMemoryError", "Došla paměť (RAM)", "Out of memory (RAM)",
         "Hře nestačí přidělená RAM. Přidej jí víc v nastavení instance (6–8 GB pro velké modpacky), nebo "
         "ubírej shadery / Distant Horizons.",
         "The game doesn't have enough RAM. Give it more in the instance settings (6–8 GB for big modpacks), "
         "or turn down shaders / Distant Horizons."},
        {"UnsupportedClassVersionError|has been compiled by a more recent version of the Java Runtime",
         "Špatná verze Javy", "Wrong Java version",
         "Některý mod potřebuje novější Javu. V nastavení instance smaž vlastní cestu k Javě — launcher "
         "stáhne "
         "správnou sám.",
         "A mod needs a newer Java. Clear the custom Java path in the instance settings — the launcher "
         "downloads "
         "the right one itself."},
        {"(?i)Incompatible mods? found|Mod resolution failed|requires (any version|version) .* of",
         "Nekompatibilní mody", "Incompatible mods",
         "Některý mod chce jinou verzi jiného modu nebo Minecraftu. Podívej se na zvýrazněný řádek — napíše, "
         "co "
         "chybí nebo co je špatně.",
         "A mod wants a different version of another mod or of Minecraft. Check the highlighted line — it "
         "says "
         "what's missing or wrong."},
        {"(?i)duplicate mod|Found duplicate mods|DuplicateModsFoundException", "Stejný mod je tam dvakrát",
         "The same mod is installed twice", "V seznamu modů je jeden mod ve dvou verzích. Starší smaž.",
         "One mod is in the list in two versions. Delete the older one."},
        {"(?i)Could not find required mod|requires mod|Missing or unsupported mandatory dependencies",
         "Chybí závislost", "Missing dependency",
         "Některý mod potřebuje další mod. Najdi ho v prohlížeči modů (typicky Fabric API, Architectury, "
         "Cloth "
         "Config).",
         "A mod needs another mod. Find it in the mod browser (usually Fabric API, Architectury, Cloth "
         "Config)."},
        {"(?i)Mixin apply .* failed|MixinApplyError|InvalidInjectionException|Mixin transformation of .* "
         "failed",
         "Konflikt modů (Mixin)", "Mod conflict (Mixin)",
         "Dva mody se perou o stejnou část hry. Podezřelý mod je uvedený níže — vypni ho a zkus to znovu.",
         "Two mods are fighting over the same part of the game. The suspected mod is listed below — disable "
         "it "
         "and try again."},
        {"(?i)Pixel format not accelerated|GLFW error 65542|WGL: The driver does not appear to support "
         "OpenGL",
         "Problém s grafickým ovladačem", "Graphics driver problem",
         "Aktualizuj ovladač grafiky (NVIDIA/AMD/Intel). Na notebooku přepni Javu na výkonnou grafiku.",
         "Update your graphics driver (NVIDIA/AMD/Intel). On a laptop, set Java to use the dedicated GPU."},
        {R"((?i)EXCEPTION_ACCESS_VIOLATION.*(atio6axx|nvoglv|ig\w+icd))", "Pád grafického ovladače",
         "Graphics driver crash", "Aktualizuj ovladač grafiky, vypni shadery a zkus to znovu.",
         "Update your graphics driver, turn off shaders and try again."},
        {"(?i)EXCEPTION_ACCESS_VIOLATION", "Nativní pád hry", "Native game crash",
         "Často ho způsobí shadery, Distant Horizons nebo overlaye (Discord, MSI Afterburner). Zkus je "
         "vypnout.",
         "Often caused by shaders, Distant Horizons or overlays (Discord, MSI Afterburner). Try turning them "
         "off."},
        {"(?i)Failed to (create|initialize) (the )?(Sodium|Iris)", "Sodium / Iris se nespustil",
         "Sodium / Iris failed to start", "Aktualizuj ovladač grafiky nebo vypni Iris / Sodium Extra.",
         "Update your graphics driver or disable Iris / Sodium Extra."},
        {R"((?i)Failed to login: Invalid session|Invalid session \(Try restarting your game)",
         "Neplatné přihlášení", "Invalid session", "Odhlas a znovu přihlas svůj Microsoft účet v launcheru.",
         "Sign out and back in to your Microsoft account in the launcher."},
    };
    std::vector<std::unique_ptr<Cause>> out;
    for (const Row& r : rows)
      out.push_back(std::unique_ptr<Cause>(
          new Cause{Regex(r.pattern), r.title_cs, r.title_en, r.detail_cs, r.detail_en}));
    return out;
  }());
  return table;
}

const std::vector<std::unique_ptr<Regex>>& suspect_mod_patterns() {
  static const auto& table = *new auto([] {
    const char* sources[] = {
        R"(Suspected Mods?: ([^\n,]+))",
        R"(Mod File: .*[/\\]([^/\\]+\.jar))",
        R"(Failure message: (.+?) \()",
        R"(from mod ([a-z0-9_\-]+))",
        R"(mixins?\.json:[^ ]* from mod ([a-z0-9_\-]+))",
        R"(Mod '([^']+)' \()",
    };
    std::vector<std::unique_ptr<Regex>> out;
    for (const char* s : sources) out.push_back(std::make_unique<Regex>(s));
    return out;
  }());
  return table;
}

const Regex& excerpt_pattern() {
  static const Regex re("(?i)(error|exception|caused by|failed|requires|missing|incompatible)");
  return re;
}

// What the JVM prints when it gives up before running any game code.
const Regex& java_start_pattern() {
  static const Regex re(
      "Could not create the Java Virtual Machine|Error occurred during initialization of VM");
  return re;
}

std::optional<std::chrono::system_clock::time_point> modified(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// "txt" after the last dot of the name; a name whose only dot leads has no extension.
bool has_txt_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "txt") == 0;
}

struct FoundReport {
  std::string path;
  std::string text;
};

// The newest "*.txt" in crash-reports, when it is recent and readable UTF-8.
std::optional<FoundReport> recent_crash_report(const stdfs::path& game_dir) {
  const stdfs::path dir = game_dir / "crash-reports";
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<stdfs::path> best;
  std::optional<std::chrono::system_clock::time_point> best_time;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // a listing that fails part-way keeps what it listed
    const stdfs::path p = it->path();
    if (!has_txt_extension(p.filename().string())) continue;
    auto t = modified(p);
    // Later entries win ties; an unreadable time is older than every readable one.
    if (!best || (t && (!best_time || *t >= *best_time)) || (!t && !best_time)) {
      best = p;
      best_time = t;
    }
  }
  if (!best) return std::nullopt;
  auto t = modified(*best);
  if (!t) return std::nullopt;
  auto now = wall_now();
  if (*t > now) return std::nullopt;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - *t).count() > kMaxReportAgeSecs)
    return std::nullopt;
  std::string bytes;
  try {
    // The game writes the description and the stack trace first and the long system details
    // last, so a report too large to hold whole is read from its start.
    bytes = fs::read_lines_bounded(*best, fs::kGameTextReadCap, fs::FileEnd::head);
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return FoundReport{text::to_valid_utf8((dir / best->filename()).string()), std::move(bytes)};
}

// The first `n` code points of valid UTF-8 text.
std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

std::vector<std::string> excerpt_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::vector<std::string> picked;
  const Regex& re = excerpt_pattern();
  for (auto it = lines.rbegin(); it != lines.rend() && picked.size() < kExcerptLines; ++it)
    if (re.find(*it)) picked.push_back(first_chars(*it, kExcerptLineChars));
  return {picked.rbegin(), picked.rend()};
}

// Java refused to start: the output is the JVM's own complaint, a few lines whose first names the
// bad option or value. The general excerpt filter would drop that line ("Unrecognized VM option
// 'X'" has none of its words), so the lines are kept as they are; a crash report on disk belongs
// to an earlier run, as this one never reached the game.
std::optional<CrashReport> java_start_failure(const std::vector<std::string>& lines) {
  // The JVM says so among its first lines; further down the output belongs to a game that ran.
  const auto head_end = lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), kJavaStartLines));
  auto at = std::find_if(lines.begin(), head_end, [](const std::string& l) {
    return text::is_valid_utf8(l) && java_start_pattern().find(l);
  });
  if (at == head_end) return std::nullopt;
  const bool en = is_english();
  CrashReport r;
  r.kind = "java";
  r.title = en ? "Java could not start" : "Java se nespustila";
  r.detail = en ? "Java stopped before the game started. Check the JVM arguments and the Java path in the "
                  "instance settings — the line below says what Java refused."
                : "Java skončila dřív, než se hra spustila. Zkontroluj argumenty JVM a cestu k Javě v "
                  "nastavení instance — řádek níže říká, co Java odmítla.";
  std::vector<std::string> picked;
  for (auto it = lines.rbegin(); it != lines.rend() && picked.size() < kExcerptLines; ++it) {
    if (text::trim(*it).empty()) continue;
    picked.push_back(first_chars(text::to_valid_utf8(*it), kExcerptLineChars));
  }
  r.excerpt.assign(picked.rbegin(), picked.rend());
  return r;
}

}  // namespace

CrashReport analyze_crash_log(const std::vector<std::string>& lines, const stdfs::path& game_dir) {
  if (auto java = java_start_failure(lines)) return std::move(*java);
  auto report_file = recent_crash_report(game_dir);

  std::string text;
  size_t size = report_file ? report_file->text.size() + 1 : 0;
  for (const auto& l : lines) size += l.size() + 1;
  text.reserve(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    // Captured lines are valid UTF-8 already; other callers' lines are made so.
    if (text::is_valid_utf8(lines[i]))
      text += lines[i];
    else
      text += text::to_valid_utf8(lines[i]);
  }
  if (report_file) {
    text += '\n';
    text += report_file->text;
  }

  const bool en = is_english();
  CrashReport r;
  r.title = en ? "The game crashed" : "Hra spadla";
  r.detail =
      en ? "I couldn't tell the exact cause. Try disabling the most recently added mods, or share the log "
           "(Copy log button)."
         : "Nepoznal jsem přesnou příčinu. Zkus vypnout naposledy přidané mody, nebo pošli log (tlačítko "
           "Kopírovat log).";
  for (const auto& cause : crash_patterns()) {
    if (cause->pattern.find(text)) {
      r.title = en ? cause->title_en : cause->title_cs;
      r.detail = en ? cause->detail_en : cause->detail_cs;
      break;
    }
  }
  for (const auto& re : suspect_mod_patterns()) {
    if (auto m = re->find(text)) {
      r.suspect = std::string(text::trim(*m));
      break;
    }
  }
  if (report_file) r.crashFile = std::move(report_file->path);
  r.excerpt = excerpt_of(text);
  return r;
}

OrderedJson crash_to_json(const CrashReport& r) {
  OrderedJson j = OrderedJson::object();
  j["title"] = r.title;
  j["detail"] = r.detail;
  j["suspect"] = r.suspect ? OrderedJson(*r.suspect) : OrderedJson(nullptr);
  j["crashFile"] = r.crashFile ? OrderedJson(*r.crashFile) : OrderedJson(nullptr);
  j["excerpt"] = r.excerpt;
  j["kind"] = r.kind;
  return j;
}

void serialize_crash_field(OrderedJson& object, const std::optional<CrashReport>& report) {
  object["crash"] = report ? crash_to_json(*report) : OrderedJson(nullptr);
}

}  // namespace cv::crash
