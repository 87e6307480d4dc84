#include "launch/registry.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/events.hpp"
#include "launch/process.hpp"
#include "launch/record.hpp"
#include "platform/fs.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;

struct Running {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<GameProcess>> games;
};
struct Killed {
  std::mutex mu;
  std::set<std::string> ids;
};
struct Logs {
  std::mutex mu;
  std::unordered_map<std::string, std::deque<std::string>> rings;
};
// Held from a launch's first step to its answer; a lock of its own, taken before RUNNING_GAMES
// is looked at, never together with it.
struct Launching {
  std::mutex mu;
  std::set<std::string> ids;
};

// The registries below are never freed: game watchers and launch tasks may still use them while
// the process exits.
Running& running() {
  static Running* r = new Running;
  return *r;
}
Killed& killed() {
  static Killed* k = new Killed;
  return *k;
}
Logs& logs() {
  static Logs* l = new Logs;
  return *l;
}
Launching& launching() {
  static Launching* l = new Launching;
  return *l;
}

std::mutex probe_mu;
FreeSpaceProbe& probe() {
  static FreeSpaceProbe* p = new FreeSpaceProbe;
  return *p;
}

std::shared_ptr<GameProcess> running_game(const std::string& id) {
  std::lock_guard lock(running().mu);
  auto it = running().games.find(id);
  return it == running().games.end() ? nullptr : it->second;
}

}  // namespace

std::vector<std::string> running_instance_ids() {
  std::lock_guard lock(running().mu);
  std::vector<std::string> ids;
  ids.reserve(running().games.size());
  for (const auto& [id, _] : running().games) ids.push_back(id);
  return ids;
}

std::vector<std::string> instance_log_lines(const std::string& id) {
  std::lock_guard lock(logs().mu);
  auto it = logs().rings.find(id);
  if (it == logs().rings.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void kill_game(const std::string& id) {
  auto game = running_game(id);
  if (!game) return;
  {
    std::lock_guard lock(killed().mu);
    killed().ids.insert(id);
  }
  game->kill();
}

std::optional<uint64_t> free_space_bytes(const stdfs::path& path) {
  FreeSpaceProbe p;
  {
    std::lock_guard lock(probe_mu);
    p = probe();
  }
  return p ? p(path) : fs::free_space_bytes(path);
}

FreeSpaceProbe set_free_space_probe(FreeSpaceProbe p) {
  std::lock_guard lock(probe_mu);
  return std::exchange(probe(), std::move(p));
}

bool claim_launch(const std::string& id) {
  {
    std::lock_guard lock(launching().mu);
    if (!launching().ids.insert(id).second) return false;
  }
  // A launch that finished registers its game before it lets go of the id, so a game that runs
  // is seen here; so is a game that an earlier launcher run left running.
  if (running_game(id) || adopt_recorded_game(id)) {
    release_launch(id);
    return false;
  }
  return true;
}

void release_launch(const std::string& id) {
  std::lock_guard lock(launching().mu);
  launching().ids.erase(id);
}

std::vector<std::string> launching_instance_ids() {
  std::lock_guard lock(launching().mu);
  return {launching().ids.begin(), launching().ids.end()};
}

bool is_busy(const std::string& id) {
  {
    std::lock_guard lock(launching().mu);
    if (launching().ids.count(id)) return true;
  }
  return running_game(id) != nullptr;
}

void register_game(const std::string& id, std::shared_ptr<GameProcess> process) {
  std::lock_guard lock(running().mu);
  running().games[id] = std::move(process);
}

void unregister_game(const std::string& id) {
  std::lock_guard lock(running().mu);
  running().games.erase(id);
}

bool take_killed(const std::string& id) {
  std::lock_guard lock(killed().mu);
  return killed().ids.erase(id) > 0;
}

void reset_game_log(const std::string& id) {
  std::lock_guard lock(logs().mu);
  logs().rings[id].clear();
}

void push_game_log_line(const std::string& id, const std::string& line) {
  {
    std::lock_guard lock(logs().mu);
    auto& ring = logs().rings[id];
    while (ring.size() >= kLogRingLines) ring.pop_front();
    ring.push_back(line);
  }
  if (!has_app_handle()) return;
  OrderedJson payload = OrderedJson::object();
  payload["instance"] = id;
  payload["line"] = line;
  emit_event("game-log", payload);
}

}  // namespace cv::launch
