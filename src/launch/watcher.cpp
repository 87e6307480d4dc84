#include "launch/watcher.hpp"

#include <fmt/format.h>

#include <atomic>

#include "core/events.hpp"
#include "core/services.hpp"
#include "core/task.hpp"
#include "crash/crash.hpp"
#include "instances/instance.hpp"
#include "launch/process.hpp"
#include "launch/record.hpp"
#include "launch/registry.hpp"
#include "logger/log.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"

namespace cv::launch {
namespace {

std::atomic<size_t> g_active{0};

// Each wind-down step is on its own: a failure of one never stops the next.
template <class F>
void step(F&& fn) {
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

void ReaderLatch::done() {
  std::lock_guard lock(mu_);
  if (--left_ <= 0) cv_.notify_all();
}

bool ReaderLatch::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return left_ <= 0; });
}

size_t active_exit_watchers() { return g_active.load(); }

void watch_game_exit(std::shared_ptr<GameProcess> game, const std::string& id,
                     std::chrono::steady_clock::time_point start, std::shared_ptr<ReaderLatch> readers) {
  ++g_active;
  struct Done {
    ~Done() { --g_active; }
  } done;
  const ExitStatus status = game->wait();
  const auto end = monotonic_now();
  const uint64_t seconds =
      end > start
          ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(end - start).count())
          : 0;
  // The last lines the game wrote reach the ring (and the page) before its end is reported.
  if (readers) readers->wait_for(kReaderDrainLimit);

  // The note goes first: once the game is unregistered a new launch may write its own.
  step([&] { remove_game_record(id, game->pid()); });

  // The play time goes into the record as it is on disk now: the instance may have been edited
  // while its game ran. Written while the game is still registered, so that a delete, refused
  // while the game runs, cannot come between and have its instance written back.
  bool record = false;
  step([&] {
    instances::load_instance(id);
    record = true;
  });
  if (record)
    step([&] { instances::modify_instance(id, [&](instances::Instance& r) { r.playtimeSecs += seconds; }); });
  unregister_game(id);

  const Services s = services();
  const Settings settings = current_settings();
  // Discord and OBS are wound down even when the record is gone (the instance was deleted while
  // its game ran): nothing else would ever clear them.
  step([&] { run_blocking_and_wait([&] { s.integrations.set_discord_activity(std::nullopt); }); });
  if (settings.obsEnabled && settings.obsAutoRecord)
    step([&] { s.integrations.obs_request({ObsRequest{"StopRecord", Json::object()}}); });
  if (record && settings.backupOnExit)
    step([&] { run_blocking_and_wait([&] { s.backups.backup_all_worlds(id); }); });

  step([&] { s.clips.on_game_exit(); });
  step([&] {
    if (running_instance_ids().empty()) s.social.set_presence(Json{{"state", "online"}});
  });

  const std::optional<int> code = status.code;
  const bool killed = take_killed(id);
  log::info("launch", "game {} exited: code {}, {}s, killed by launcher: {}", id,
            code ? fmt::format("Some({})", *code) : std::string("None"), seconds, killed);

  std::optional<crash::CrashReport> report;
  if (code && *code != 0 && !killed)
    report = crash::analyze_crash_log(instance_log_lines(id), instances::game_dir(id));

  if (has_app_handle()) {
    step([&] { s.app.show_main(); });
    OrderedJson payload = OrderedJson::object();
    payload["instance"] = id;
    payload["code"] = code ? OrderedJson(*code) : OrderedJson(nullptr);
    payload["seconds"] = seconds;
    crash::serialize_crash_field(payload, report);
    emit_event("game-exit", payload);
  }
}

}  // namespace cv::launch
