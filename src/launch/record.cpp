/*
 * Keeps one JSON note per instance folder and turns it back into a live process handle in a later
 * launcher run. A game is recognised by its pid, start ticks and boot id together, because the
 * kernel gives a freed pid to other processes. Writing reads that identity from /proc; looking up
 * parses the note, attaches to the pid and compares the identity afresh. Adoption then hands the
 * game to the registry and to an exit watcher. Nothing is remembered here between calls: the state
 * lies in the note and in the registry's tables.
 */
#include "launch/record.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "instances/instance.hpp"
#include "launch/process.hpp"
#include "launch/registry.hpp"
#include "launch/watcher.hpp"
#include "logger/log.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;

struct GameRecord {
  std::string instance;
  pid_t pid = 0;
  ProcessIdentity identity;
  int64_t started_at = 0;  // Unix seconds, for the play time of an adopted game
};

stdfs::path record_path(const std::string& id) { return instances::instance_dir(id) / kGameRecordFile; }

// The file ends in a newline, so the text is trimmed before it is stored or compared. A failed
// read gives an empty id; two empty ids compare equal, and the start ticks then decide alone.
std::string read_boot_id(const stdfs::path& proc) {
  try {
    return std::string(text::trim(fs::read_file(proc / "sys" / "kernel" / "random" / "boot_id")));
  } catch (...) {
    return {};
  }
}

// A missing key, a wrong type or broken JSON throws inside and ends as no record, so callers never
// see a half-filled one.
std::optional<GameRecord> parse_record(const std::string& text) {
  try {
    const Json v = parse_json(text);
    GameRecord r;
    r.instance = v.at("instance").get<std::string>();
    const auto pid = v.at("pid").get<uint32_t>();
    // Keeps the cast to pid_t positive: 2147483647 passes, 2147483648 is refused. Zero and
    // negative ids address process groups in kill(), not one process.
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return std::nullopt;
    r.pid = static_cast<pid_t>(pid);
    r.identity.start_ticks = v.at("startTicks").get<uint64_t>();
    r.identity.boot_id = v.at("bootId").get<std::string>();
    r.started_at = v.at("startedAt").get<int64_t>();
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

// A file that is already gone counts as removed; other failures are only logged.
void remove_file(const stdfs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    log::warn("launch", "cannot remove {}: {}", file.string(), os_error(errno).text());
}

}  // namespace

std::optional<uint64_t> start_ticks_from_stat(std::string_view stat) {
  // The last parenthesis ends the name: in "42 (a) b) S 1" the search from the right leaves " S
  // 1", so the state is field 3 whatever the name holds.
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Fields 3 (the state) to 22 follow the name; the start time is the twentieth of them.
  for (int field = 3;; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    // The last field has no space after it; min() turns npos into the length of the rest.
    const size_t end = std::min(rest.find(' '), rest.size());
    if (field == 22) {
      uint64_t ticks = 0;
      std::string_view digits = text::trim(rest.substr(0, end));
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ticks);
      // The whole field must be digits that fit 64 bits; a partly read number would be a wrong
      // identity.
      if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty()) return std::nullopt;
      return ticks;
    }
    rest.remove_prefix(end);
  }
}

std::optional<ProcessIdentity> process_identity(pid_t pid, const stdfs::path& proc) {
  std::string stat;
  try {
    stat = fs::read_file(proc / std::to_string(pid) / "stat");
  } catch (...) {
    return std::nullopt;
  }
  auto ticks = start_ticks_from_stat(stat);
  if (!ticks) return std::nullopt;
  return ProcessIdentity{*ticks, read_boot_id(proc)};
}

// Call it while the process still exists, since its start ticks come from /proc; otherwise it
// throws and writes nothing.
void write_game_record(const std::string& id, pid_t pid) {
  auto identity = process_identity(pid);
  if (!identity) throw Error(fmt::format("process {} is not running", pid));
  Json v = {{"instance", id},
            {"pid", static_cast<uint32_t>(pid)},
            {"startTicks", identity->start_ticks},
            {"bootId", identity->boot_id},
            {"startedAt", unix_now()}};
  fs::write_file_atomic(record_path(id), dump_compact(v));
}

void remove_game_record(const std::string& id, pid_t pid) {
  const stdfs::path file = record_path(id);
  std::string text;
  try {
    text = fs::read_file(file);
  } catch (...) {
    return;
  }
  auto record = parse_record(text);
  // The pid check keeps a late exit watcher from deleting the note of a newer game. A note that
  // does not parse is left for the next lookup, which removes it.
  if (record && record->pid == pid) remove_file(file);
}

namespace {

// The note and the game it names; no game when the note names none that runs (the note is then
// removed).
struct Found {
  std::optional<GameRecord> record;
  std::shared_ptr<GameProcess> game;
};

Found find_recorded_game(const std::string& id) {
  Found found;
  // The id is checked before it becomes part of a path.
  if (!instances::is_valid_instance_id(id)) return found;
  stdfs::path file;
  std::string text;
  try {
    file = record_path(id);
    struct stat st {};
    // Having no note is the ordinary case, so it returns without a warning.
    if (::stat(file.c_str(), &st) != 0) return found;
    text = fs::read_file(file);
  } catch (...) {
    log::warn("launch", "cannot read the running-game note of {}: {}", id, current_error().text());
    // A note that could not be read is kept, as nothing shows that it is stale.
    return found;
  }
  found.record = parse_record(text);
  const GameRecord* r = found.record ? &*found.record : nullptr;
  // A copied instance folder carries the note of its source's game.
  if (r && r->instance == id && r->identity.boot_id == read_boot_id("/proc")) {
    // The descriptor is taken before the identity is read: when the identity still matches, the
    // descriptor holds that very process, whatever happens to the pid afterwards.
    auto game = GameProcess::attach(r->pid);
    auto now = game ? process_identity(r->pid) : std::nullopt;
    // If the note says pid 4711 with ticks 90000 and the process now has 250000, the pid was
    // reused: the handle is dropped and the note removed below.
    if (now && now->start_ticks == r->identity.start_ticks) {
      found.game = std::move(game);
      return found;
    }
  }
  remove_file(file);
  return found;
}

}  // namespace

bool adopt_recorded_game(const std::string& id) {
  Found found;
  try {
    found = find_recorded_game(id);
  } catch (...) {
    log::warn("launch", "cannot look for a running game of {}: {}", id, current_error().text());
  }
  if (!found.game) return false;
  const auto game = found.game;
  // Registration comes before the watcher starts, because the watcher unregisters the game when it
  // ends; the other way round, a game that ends at once could stay listed.
  register_game(id, game);
  // From here the game counts as running, whatever fails below.
  try {
    log::info("launch", "game {} of an earlier launcher run still runs, pid {}", id, game->pid());
    // The play time counts from the game's start, as its own launcher would have counted it.
    const int64_t age = std::max<int64_t>(0, unix_now() - found.record->started_at);
    // A game noted at 1000 and adopted at 1600 gets a start 600 seconds back on the monotonic
    // clock. The clamp above covers a wall clock that was set back.
    const auto start = monotonic_now() - std::chrono::seconds(age);
    // There is no reader latch, as this run reads no output of the game; the watcher then skips
    // its wait for the last lines.
    spawn_task([game, id, start] { watch_game_exit(game, id, start, nullptr); });
    if (has_app_handle()) emit_event("game-start", OrderedJson(id));
  } catch (...) {
    log::error("launch", "game {} cannot be watched: {}", id, current_error().text());
  }
  return true;
}

// The handle is dropped on return, so the game is neither registered nor watched. An error counts
// as not running.
bool recorded_game_runs(const std::string& id) {
  try {
    return find_recorded_game(id).game != nullptr;
  } catch (...) {
    log::warn("launch", "cannot look for a running game of {}: {}", id, current_error().text());
    return false;
  }
}

void adopt_running_games() {
  // Ids are collected first, so the directory is closed before any claim does its own file work. A
  // claim that adopts a game returns false and has already let go of the id; only a successful
  // claim needs the release.
  std::vector<std::string> ids;
  try {
    const stdfs::path root = instances::instances_root();
    if (DIR* dir = ::opendir(root.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (instances::is_valid_instance_id(name)) ids.push_back(std::move(name));
      }
      ::closedir(dir);
    }
  } catch (...) {
    log::warn("launch", "cannot look for running games: {}", current_error().text());
  }
  // A claim looks for the recorded game and adopts it.
  for (const auto& id : ids)
    if (claim_launch(id)) release_launch(id);
}

}  // namespace cv::launch
