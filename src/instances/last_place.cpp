#define PCRE2_CODE_UNIT_WIDTH 8
#include "instances/last_place.hpp"

#include <fcntl.h>
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <system_error>

#include "instances/instance.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/text.hpp"

namespace cv::instances {

namespace sfs = std::filesystem;

namespace {

// The game's log line when it connects to a server (host and port) or starts its own server
// for a single-player world.
constexpr const char* kPattern =
    R"(\]: (?:Connecting to ([^,\s]+), (\d+)$|Starting integrated minecraft server))";

pcre2_code* pattern() {
  static pcre2_code* code = [] {
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                                  PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &off, nullptr);
    if (!c) throw Error("last-place pattern does not compile");
    pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
    return c;
  }();
  return code;
}

struct LogMatch {
  bool server = false;
  std::string host, port;
};

// The match of one log line (trailing white space removed), if any.
std::optional<LogMatch> match_line(std::string_view raw) {
  // Every match holds one of the two literal texts; the other lines skip decoding and pattern.
  if (raw.find("]: Connecting to ") == std::string_view::npos &&
      raw.find("]: Starting integrated minecraft server") == std::string_view::npos)
    return std::nullopt;
  const std::string valid = text::to_valid_utf8(raw);
  const std::string_view line = text::trim(valid);
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
      pcre2_match_data_create_from_pattern(pattern(), nullptr), pcre2_match_data_free);
  int rc =
      pcre2_match(pattern(), reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, md.get(), nullptr);
  if (rc < 1) return std::nullopt;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  LogMatch m;
  if (rc >= 3 && ov[2] != PCRE2_UNSET) {
    m.server = true;
    m.host = std::string(line.substr(ov[2], ov[3] - ov[2]));
    m.port = std::string(line.substr(ov[4], ov[5] - ov[4]));
  }
  return m;
}

// The last matching line of the log. The file is read backwards in growing pieces and the search
// stops at the first match from the end, so a long log costs only its last lines.
std::optional<LogMatch> last_log_match(const sfs::path& log) {
  int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const Fd closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  off_t pos = st.st_size;
  std::string buf;  // bytes [pos, pos + buf.size()): the lines not yet searched
  while (true) {
    // A piece at least as large as the unfinished line keeps a very long line linear to read.
    const off_t want = std::min<off_t>(pos, std::max<off_t>(64 * 1024, off_t(buf.size())));
    if (want > 0) {
      std::string piece(size_t(want), '\0');
      size_t got = 0;
      while (got < piece.size()) {
        ssize_t n = ::pread(fd, piece.data() + got, piece.size() - got, pos - want + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // an unreadable log counts as empty
        got += size_t(n);
      }
      pos -= want;
      buf.insert(0, piece);
    }
    // Search the complete lines, last first; the first piece of the buffer is complete only when
    // the start of the file was reached.
    size_t end = buf.size();
    while (true) {
      size_t nl = end == 0 ? std::string::npos : buf.rfind('\n', end - 1);
      if (nl == std::string::npos) break;
      if (auto m = match_line(std::string_view(buf).substr(nl + 1, end - nl - 1))) return m;
      end = nl;
    }
    buf.resize(end);
    if (pos == 0) return match_line(buf);
  }
}

struct Choice {
  sfs::path path;
  bool has_time = false;
  timespec time{};
};

bool newer_or_equal(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// The later entry wins ties; a readable time beats an unreadable one.
void consider(std::optional<Choice>& best, const sfs::path& path) {
  struct stat st {};
  Choice c{path, ::stat(path.c_str(), &st) == 0, st.st_mtim};
  if (!best || (c.has_time && (!best->has_time || newer_or_equal(c.time, best->time))) ||
      (!c.has_time && !best->has_time))
    best = c;
}

bool is_regular(const sfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<sfs::path> newest_screenshot(const sfs::path& game) {
  std::optional<Choice> best;
  std::error_code ec;
  for (sfs::directory_iterator it(game / "screenshots", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 ||
        !text::iequals_ascii(std::string_view(name).substr(dot + 1), "png"))
      continue;
    consider(best, it->path());
  }
  if (!best) return std::nullopt;
  return best->path;
}

}  // namespace

std::optional<sfs::path> newest_world(const sfs::path& game) {
  std::optional<Choice> best;
  std::error_code ec;
  for (sfs::directory_iterator it(game / "saves", ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_regular(it->path() / "level.dat")) continue;
    consider(best, it->path());
  }
  if (!best) return std::nullopt;
  return best->path;
}

std::optional<LastPlace> instance_last_place(std::string_view id) {
  if (!is_valid_instance_id(id)) return std::nullopt;
  sfs::path game;
  try {
    game = game_dir(id);
  } catch (const Error&) {
    return std::nullopt;
  }
  LastPlace place;
  std::optional<sfs::path> world;
  const auto m = last_log_match(game / "logs" / "latest.log");
  if (m && m->server) {
    place.kind = "server";
    place.name = m->port == "25565" ? m->host : m->host + ":" + m->port;
  } else {
    world = newest_world(game);
    if (!world) return std::nullopt;
    place.kind = "world";
    place.name = text::to_valid_utf8(world->filename().native());
  }
  if (auto shot = newest_screenshot(game)) {
    place.image = text::to_valid_utf8(shot->native());
  } else if (world && is_regular(*world / "icon.png")) {
    place.image = text::to_valid_utf8((*world / "icon.png").native());
  }
  return place;
}

OrderedJson last_place_json(const std::optional<LastPlace>& place) {
  if (!place) return nullptr;
  OrderedJson j = OrderedJson::object();
  j["kind"] = place->kind;
  j["name"] = place->name;
  j["image"] = place->image ? OrderedJson(*place->image) : OrderedJson(nullptr);
  return j;
}

}  // namespace cv::instances
