/*
 * Keeps the process-wide list of downloads behind one mutex and runs each one's work as a runtime
 * task. An entry is registered before its work is spawned, and the work's report, or an exception
 * escaping from it, later settles the entry's final status by id. A detached ticker thread turns
 * byte counters into smoothed speeds while something runs and sleeps on a condition variable
 * otherwise. The functions that change entries for the page release the registry lock before
 * emitting, because emitting takes that non-recursive lock again for its snapshot.
 */
#include "downloads/manager.hpp"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "logger/log.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"

namespace cv::downloads {

namespace {

constexpr std::chrono::seconds kTickEvery{1};

// The process-wide registry. Never freed: download tasks and the ticker may still run while the
// process exits.
struct Registry {
  // Guards the entries, `ticker_idle` and `ticker_wait`; `next_id` is atomic, so an id can be
  // drawn before locking.
  std::mutex mu;
  std::vector<DownloadEntry> entries;  // creation order
  std::atomic<uint64_t> next_id{0};
  // The ticker sleeps on `running` while no entry runs, so an idle manager costs no wake-ups.
  std::condition_variable running;
  std::once_flag ticker_once;
  bool ticker_idle = false;
  std::function<void()> ticker_wait;  // set before the ticker starts
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

bool is_active(const std::string& status) { return status == "running" || status == "paused"; }

bool any_running(const Registry& r) {
  return std::any_of(r.entries.begin(), r.entries.end(),
                     [](const DownloadEntry& e) { return e.status == "running"; });
}

// The caller must hold `r.mu` for as long as it uses the pointer: adding an entry can reallocate
// the vector and clearing shifts its elements.
DownloadEntry* find_entry(Registry& r, uint64_t id) {
  for (auto& e : r.entries)
    if (e.id == id) return &e;
  return nullptr;
}

OrderedJson view(const DownloadEntry& e) {
  // Each counter is read once, so the row's figures and its ETA agree even while the work keeps
  // counting.
  const uint64_t done = e.control.bytes_done();
  const uint64_t total = e.control.bytes_total();
  const bool running = e.status == "running";
  OrderedJson j = OrderedJson::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["kind"] = e.kind;
  j["done"] = done;
  j["total"] = total;
  j["speed"] = running ? e.speed : 0;
  // Whole seconds, rounded down: 400 of 1000 bytes done at 200 B/s gives 3. Requiring done < total
  // keeps the unsigned subtraction from wrapping when the total is still 0 or too small.
  j["etaSecs"] = running && done < total && e.speed > 0 ? (total - done) / e.speed : 0;
  j["status"] = e.status;
  j["error"] = e.error ? OrderedJson(*e.error) : OrderedJson(nullptr);
  return j;
}

// Truncates towards zero; negative (or NaN) gives 0 and anything past the range the largest value.
uint64_t saturating_u64(double v) {
  if (!(v > 0)) return 0;
  // The bound is 2^64, the first double past the range; converting it or anything larger would be
  // undefined behaviour.
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

void ticker_loop() {
  Registry& r = registry();
  for (;;) {
    std::function<void()> wait;
    {
      std::unique_lock lock(r.mu);
      // Flag and predicate change hands under one lock, so other threads never see the flag set
      // during a pass. After a wake-up it stays true until this thread has the lock back.
      r.ticker_idle = true;
      r.running.wait(lock, [&] { return any_running(r); });
      r.ticker_idle = false;
      // Copied so that the wait runs without the lock, leaving downloads free to start and finish
      // meanwhile.
      wait = r.ticker_wait;
    }
    if (wait)
      wait();
    else
      std::this_thread::sleep_for(kTickEvery);
    // False means that everything stopped during the wait: nothing is sent and the loop goes back
    // to sleep.
    if (tick_downloads(monotonic_now())) emit_downloads();
  }
}

void start_ticker_once(Registry& r) {
  // The exception is caught inside the callable, so the once flag counts as used and a failed
  // thread start is not tried again.
  std::call_once(r.ticker_once, [] {
    try {
      std::thread(ticker_loop).detach();
    } catch (const std::exception& e) {
      // The downloads still run; only their speeds stay 0.
      log::warn("downloads", "downloads: couldn't start the speed ticker: {}", e.what());
    }
  });
}

}  // namespace

uint64_t start_download(std::string name, std::string kind, DownloadWork work) {
  Registry& r = registry();
  // Ids count up from 0, so 0 is a valid id and not a marker for "none".
  const uint64_t id = r.next_id.fetch_add(1);
  const Task control("download-" + std::to_string(id));
  {
    std::lock_guard lock(r.mu);
    r.entries.push_back(DownloadEntry{.name = std::move(name),
                                      .kind = std::move(kind),
                                      .status = "running",
                                      .error = std::nullopt,
                                      .lastTick = monotonic_now(),
                                      .control = control,
                                      .id = id,
                                      .lastDone = 0,
                                      .speed = 0});
  }
  r.running.notify_all();
  start_ticker_once(r);
  emit_downloads();
  spawn_task([work = std::move(work), control, id] {
    try {
      work(control, id);
    } catch (...) {
      // The work reports its own end; one that escapes still ends its entry.
      finish_download(id, current_error().text());
    }
  });
  return id;
}

void set_download_status(uint64_t id, Control state) {
  Registry& r = registry();
  bool resumed = false;
  {
    std::lock_guard lock(r.mu);
    DownloadEntry* e = find_entry(r, id);
    // A late click on an ended or cleared entry changes nothing, so a final status cannot return
    // to "running".
    if (e && is_active(e->status)) {
      switch (state) {
        case Control::Run:
          e->control.resume();
          e->status = "running";
          resumed = true;
          break;
        case Control::Pause:
          e->control.pause();
          e->status = "paused";
          break;
        case Control::Cancel:
          e->control.cancel();
          // Shown as canceled at once, though the work may still be winding down. If the entry is
          // cleared before the work reports, finish_download finds no entry and only emits.
          e->status = "canceled";
          break;
      }
    }
  }
  if (resumed) r.running.notify_all();
  emit_downloads();
}

void finish_download(uint64_t id, const std::optional<std::string>& error) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mu);
    if (DownloadEntry* e = find_entry(r, id)) {
      // Checked before the error, since work interrupted by a cancel may well report one.
      if (e->control.cancelled()) {
        e->status = "canceled";
        e->error.reset();
      } else if (error) {
        e->status = "error";
        e->error = *error;
      } else {
        e->status = "done";
        const uint64_t done = e->control.bytes_done();
        const uint64_t total = e->control.bytes_total();
        // With 990 of 1000 bytes counted this adds 10, so the row ends full; a count already past
        // the total is left alone.
        if (done < total) e->control.add_bytes_done(total - done);
      }
      e->speed = 0;
    }
  }
  emit_downloads();
}

void clear_finished_downloads() {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mu);
    std::erase_if(r.entries, [](const DownloadEntry& e) { return !is_active(e.status); });
  }
  emit_downloads();
}

OrderedJson downloads_snapshot() {
  Registry& r = registry();
  OrderedJson list = OrderedJson::array();
  std::lock_guard lock(r.mu);
  for (const auto& e : r.entries) list.push_back(view(e));
  return list;
}

void emit_downloads() {
  // Snapshot and send as one step: two threads' lists must reach the page in the order they
  // were taken, or an older list (a cleared entry still in it) would be the one left shown.
  static std::mutex order;
  std::lock_guard lock(order);
  emit_event("downloads", downloads_snapshot());
}

bool tick_downloads(std::chrono::steady_clock::time_point now) {
  Registry& r = registry();
  bool any = false;
  std::lock_guard lock(r.mu);
  for (auto& e : r.entries) {
    if (e.status != "running") continue;
    any = true;
    // The caller reads the clock before the lock is taken, so an entry added in between can have a
    // later `lastTick`. The 1 ms floor covers that and avoids dividing by zero.
    const double elapsed =
        now < e.lastTick ? 0.001 : std::max(0.001, std::chrono::duration<double>(now - e.lastTick).count());
    const uint64_t done = e.control.bytes_done();
    // A counter that went backwards counts as no progress instead of wrapping to a huge delta.
    const uint64_t delta = done < e.lastDone ? 0 : done - e.lastDone;
    // The new rate weighs one third, the old speed two: from 0, a steady 3000 B/s shows as 1000,
    // 1666, then 2110.
    const uint64_t rate = saturating_u64(double(delta) / elapsed);
    // Wide enough that a saturated rate cannot wrap the average round.
    e.speed = uint64_t(((unsigned __int128)rate + 2 * (unsigned __int128)e.speed) / 3);
    e.lastDone = done;
    e.lastTick = now;
  }
  return any;
}

void register_commands(CommandRegistry& r) {
  // All answer at once from the registry, on the dispatching thread.
  r.add("download_list", RunsOn::Main,
        [](const Args&, const CommandContext&) { return downloads_snapshot(); });
  // The answer is just null; the page sees the effect in the "downloads" event that the call
  // emits.
  r.add("download_pause", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    set_download_status(a.u64("id"), Control::Pause);
    return nullptr;
  });
  r.add("download_resume", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    set_download_status(a.u64("id"), Control::Run);
    return nullptr;
  });
  r.add("download_cancel", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    set_download_status(a.u64("id"), Control::Cancel);
    return nullptr;
  });
  r.add("download_clear", RunsOn::Main, [](const Args&, const CommandContext&) -> OrderedJson {
    clear_finished_downloads();
    return nullptr;
  });
}

// Running work is not stopped. As ids restart, work left from before could finish a new entry with
// the same id, so it should have ended first.
void reset_downloads_for_tests() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.entries.clear();
  r.next_id = 0;
}

void set_ticker_wait_for_tests(std::function<void()> wait) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  // A wait already in progress runs on from its own copy; the replacement counts from the next
  // pass.
  r.ticker_wait = std::move(wait);
}

bool ticker_idle_for_tests() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.ticker_idle;
}

}  // namespace cv::downloads
