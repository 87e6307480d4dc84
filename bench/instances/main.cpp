// The instance store against its floors, in a temporary data folder:
//   list:      list_instances over 500 and over 2,000 instances, against a plain read and parse
//              of the same instance.json files (the floor), pinned to two cores and unpinned;
//   duplicate: the longest stall of a GLib main loop that ticks every millisecond while the
//              page's duplicate_instance copies a 1 GB, 20,000-file instance, and the same for
//              delete_instance of the copy. The commands go through the launcher's dispatcher,
//              invoked from the loop as the shell invokes them; unpinned only.
//   waits:     how long instance B's list_worlds and snapshot_instance and the music player's
//              media_state take to answer through the dispatcher while more jobs of instance A
//              than the blocking pool has workers wait for A's files, against the same with
//              nothing waiting (each answer given up on after 10 s); then 300 and 1,000 snapshots of
//              A sent at once while A is held: the time until each is answered or in line, the
//              process's threads at most and after, the memory added at peak, what the changes of the
//              waits sent to the page weigh, and the time the waiting ones take to end; unpinned only.
// Usage: bench_instances [instances] [files] [megabytes] (one list size, or both for 0 or none; 0 files
// leaves the copy out)
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../common/peak_memory.hpp"
#include "../common/pinned_runs.hpp"
#include "backups/backups.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "instances/store.hpp"
#include "lib/dispatcher.hpp"
#include "platform/fs.hpp"
#include "support/test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// The best of several runs: on a shared machine the other runs measure the neighbours.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Records as real users have them: a few profiles, JVM arguments, a picture icon.
void make_instances(int count) {
  for (int i = 0; i < count; ++i) {
    cv::instances::Instance r;
    r.id = "instance-" + std::to_string(i);
    r.name = "Instance " + std::to_string(i);
    r.icon = "mc:grass_block@#22c55e";
    r.group = i % 3 ? "Modded" : "";
    r.mcVersion = "1.21.1";
    r.loader = "fabric";
    r.loaderVersion = "0.16.5";
    r.installedId = "fabric-loader-0.16.5-1.21.1";
    r.ramMb = 4096;
    r.jvmArgs = "-XX:+UseG1GC -XX:MaxGCPauseMillis=50";
    r.created = 1'700'000'000 + i;
    r.lastPlayed = i % 7 ? 1'710'000'000 + i * 13 : 0;
    r.playtimeSecs = uint64_t(i) * 600;
    r.template_ = "pvp";
    for (const char* p : {"pvp", "build", "all"})
      for (int m = 0; m < 12; ++m)
        r.modProfiles[p].push_back("mod-" + std::to_string(m) + "-1.2.3+fabric.jar");
    cv::instances::save_instance(r);
  }
}

void bench_list(int count) {
  make_instances(count);
  const auto& dispatcher = cv::launcher_dispatcher();
  const cv::Command* list = dispatcher.registry().find("list_instances");
  const cv::Args no_args("list_instances", cv::Json::object());
  const stdfs::path root = cv::instances::instances_root();
  std::vector<stdfs::path> files;
  for (const auto& e : stdfs::directory_iterator(root)) files.push_back(e.path() / "instance.json");

  // The ratio is taken in each round, from the command and its floor run back to back under the
  // same load, and its median counts: under a load that comes and goes, the best of each side
  // pairs runs from different moments.
  constexpr int kRounds = 61;
  std::vector<double> ours, floor, ratio, scan, body, dump;
  size_t listed = 0, parsed = 0;
  for (int rep = 0; rep < kRounds; ++rep) {
    auto t0 = Clock::now();
    const std::string answer = cv::dump_compact(list->body(no_args, {}));
    auto t1 = Clock::now();
    size_t n = 0;
    for (const auto& f : files) n += cv::parse_json(cv::fs::read_file(f)).size();
    auto t2 = Clock::now();
    listed = answer.size();
    parsed = n;
    ours.push_back(Ms(t1 - t0).count());
    floor.push_back(Ms(t2 - t1).count());
    ratio.push_back(ours.back() / floor.back());
    // Where the command's time goes: the scan, the answer's value, its text.
    t0 = Clock::now();
    const size_t found = cv::instances::scan_instances().size();
    t1 = Clock::now();
    const cv::OrderedJson value = list->body(no_args, {});
    t2 = Clock::now();
    const size_t text = cv::dump_compact(value).size();
    const auto t3 = Clock::now();
    if (found != size_t(count) || text != answer.size()) std::abort();
    scan.push_back(Ms(t1 - t0).count());
    body.push_back(Ms(t2 - t1).count());
    dump.push_back(Ms(t3 - t2).count());
  }
  std::printf("list: %d instances (%zu bytes answered, %zu keys parsed), %d rounds\n", count, listed, parsed,
              kRounds);
  std::printf("  list_instances       %8.2f ms (best %.2f)\n", median(ours), best(ours));
  std::printf("  read+parse (floor)   %8.2f ms (best %.2f)\n", median(floor), best(floor));
  std::printf(
      "  ratio                %8.2f   (median of the rounds' ratios; aim: at most 1.2, the same at "
      "every size; ratio of the bests %.2f)\n",
      median(ratio), best(ours) / best(floor));
  std::printf("  parts: scan %.2f ms, whole answer value %.2f ms, its text %.2f ms\n", best(scan), best(body),
              best(dump));
}

// Deterministic bytes that compress badly, so no layer below can cheat.
void make_big_instance(const std::string& id, int files, int megabytes) {
  cv::instances::Instance r;
  r.id = id;
  r.name = "Big";
  cv::instances::save_instance(r);
  const stdfs::path game = cv::instances::game_dir(id);
  const size_t per_file = size_t(megabytes) * 1024 * 1024 / size_t(files);
  std::string body(per_file, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < files; ++i) {
    for (size_t j = 0; j + 8 <= body.size(); j += 64) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(body.data() + j, &x, 8);
    }
    // A world's shape: region folders, a few hundred files each.
    const stdfs::path dir =
        game / "saves" / ("World " + std::to_string(i / 5000)) / ("region-" + std::to_string(i / 250));
    if (i % 250 == 0) stdfs::create_directories(dir);
    std::FILE* f = std::fopen((dir / ("r." + std::to_string(i) + ".mca")).c_str(), "wb");
    if (!f || std::fwrite(body.data(), 1, body.size(), f) != body.size() || std::fclose(f) != 0) {
      std::perror("write");
      std::exit(1);
    }
  }
}

struct LoopRun {
  double longest_stall_ms = 0;
  double command_ms = 0;
  long ticks = 0;
  bool ok = false;
  std::string answer;
};

// Runs one command from a GLib main loop ticking every millisecond; the command's answer ends
// the loop, as the shell's answer would be posted back to the main thread. Without a command the
// loop only ticks for `idle_ms`: the stall the machine itself causes.
LoopRun run_on_loop(const std::string& name, const cv::Json& args, unsigned idle_ms = 0) {
  struct State {
    GMainLoop* loop = nullptr;
    LoopRun run;
    Clock::time_point last, start;
    std::string name;
    cv::Json args;
  } st;
  st.loop = g_main_loop_new(nullptr, FALSE);
  st.name = name;
  st.args = args;

  g_timeout_add(
      1,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<State*>(p);
        const auto now = Clock::now();
        if (s->run.ticks++ > 0)
          s->run.longest_stall_ms = std::max(s->run.longest_stall_ms, Ms(now - s->last).count());
        s->last = now;
        return G_SOURCE_CONTINUE;
      },
      &st);
  if (name.empty()) {
    g_timeout_add(
        idle_ms,
        [](gpointer p) -> gboolean {
          g_main_loop_quit(static_cast<State*>(p)->loop);
          return G_SOURCE_REMOVE;
        },
        &st);
    st.run.ok = true;
  } else {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* s = static_cast<State*>(p);
          s->start = Clock::now();
          cv::launcher_dispatcher().invoke(s->name, s->args, false, {},
                                           [s](bool ok, const std::string& text) {
                                             s->run.ok = ok;
                                             s->run.answer = text;
                                             s->run.command_ms = Ms(Clock::now() - s->start).count();
                                             g_main_context_invoke(
                                                 nullptr,
                                                 [](gpointer q) -> gboolean {
                                                   g_main_loop_quit(static_cast<State*>(q)->loop);
                                                   return G_SOURCE_REMOVE;
                                                 },
                                                 s);
                                           });
          return G_SOURCE_REMOVE;
        },
        &st, nullptr);
  }
  g_main_loop_run(st.loop);
  g_main_loop_unref(st.loop);
  return st.run;
}

void bench_duplicate(int files, int megabytes) {
  const auto t0 = Clock::now();
  make_big_instance("big", files, megabytes);
  std::printf("duplicate: instance of %d files, %d MB (built in %.1f s)\n", files, megabytes,
              std::chrono::duration<double>(Clock::now() - t0).count());
  ::sync();
  const LoopRun idle = run_on_loop("", nullptr, 3000);
  std::printf("  %-20s %11s longest main-loop stall %6.2f ms over %ld ticks (the machine's own)\n",
              "no command, 3 s", "", idle.longest_stall_ms, idle.ticks);
  for (const auto& [name, id] :
       {std::pair{"duplicate_instance", "big"}, std::pair{"delete_instance", "big--kopie"}}) {
    ::sync();  // each command meets a settled disk, not the write-back of the one before
    const LoopRun r = run_on_loop(name, {{"id", id}});
    if (!r.ok) {
      std::printf("  %s failed: %s\n", name, r.answer.c_str());
      std::exit(1);
    }
    std::printf(
        "  %-20s %8.0f ms to answer, longest main-loop stall %6.2f ms over %ld ticks (aim: under 50)\n", name,
        r.command_ms, r.longest_stall_ms, r.ticks);
  }
}

// Sends one command as the page does and waits for its answer, at most `limit`; the time it took,
// or nothing when it did not answer by then (it is left to answer later).
std::optional<double> answer_time(const std::string& name, const cv::Json& args, std::chrono::seconds limit) {
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto answer = std::make_shared<Answer>();
  const auto start = Clock::now();
  cv::launcher_dispatcher().invoke(name, args, false, {}, [answer](bool, const std::string&) {
    const std::lock_guard lock(answer->mu);
    answer->done = true;
    answer->cv.notify_all();
  });
  std::unique_lock lock(answer->mu);
  if (!answer->cv.wait_for(lock, limit, [&] { return answer->done; })) return std::nullopt;
  return Ms(Clock::now() - start).count();
}

void bench_waits() {
  for (const char* id : {"a", "b"}) {
    cv::instances::Instance inst;
    inst.id = id;
    inst.name = id;
    cv::instances::save_instance(inst);
    cv::test::write_text(cv::instances::game_dir(id) / "saves" / "w" / "level.dat", id);
  }
  const std::string world_backup = cv::backups::backup_world_zip("a", "w");
  const size_t waiting = std::max(2u, std::thread::hardware_concurrency()) + 2;
  const std::vector<std::pair<std::string, cv::Json>> others = {
      {"list_worlds", {{"instance", "b"}}},
      {"media_state", cv::Json::object()},
      {"snapshot_instance", {{"instance", "b"}}},
  };
  constexpr auto kLimit = std::chrono::seconds(10);
  std::printf("waits: %zu jobs of instance A wait for its files (more than the blocking pool's workers)\n",
              waiting);
  for (const bool with_waits : {false, true}) {
    std::optional<cv::instances::FilesLock> held;
    if (with_waits) {
      held = cv::instances::lock_instance_files("a");
      for (size_t i = 0; i < waiting; ++i) {
        const bool restore = i % 2 == 0;
        const std::string name = restore ? "restore_backup" : "snapshot_instance";
        const cv::Json args =
            restore ? cv::Json{{"instance", "a"}, {"file", world_backup}} : cv::Json{{"instance", "a"}};
        cv::launcher_dispatcher().invoke(name, args, false, {}, [](bool, const std::string&) {});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // they reach their waits
    }
    for (const auto& [name, args] : others) {
      std::vector<double> times;
      bool gave_up = false;
      for (int round = 0; round < 5 && !gave_up; ++round) {
        if (const auto t = answer_time(name, args, kLimit)) {
          times.push_back(*t);
        } else {
          gave_up = true;
        }
      }
      if (gave_up) {
        std::printf("  %-18s %-16s no answer within %lld s\n", name.c_str(),
                    with_waits ? "A's jobs waiting" : "nothing waiting",
                    static_cast<long long>(kLimit.count()));
      } else {
        std::printf("  %-18s %-16s %8.2f ms to answer (median of 5, best %.2f)\n", name.c_str(),
                    with_waits ? "A's jobs waiting" : "nothing waiting", median(times), best(times));
      }
    }
    held.reset();
  }
}
// Threads of this process now.
long thread_count() {
  long n = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// `jobs` snapshots of instance A sent at once through the dispatcher, as the page sends them,
// while A is held: how long until each has its answer or its place in line, the threads at most
// (sampled every millisecond) and once the answered ones have gone, the memory added at peak, what
// the changes of the waits sent to the page weigh, and how long the waiting ones take to end once
// A is let go.
void bench_many_waiting(size_t jobs) {
  struct Seen {
    std::mutex mu;
    size_t answered = 0;
    size_t waiting = 0;  // as the last change of the waits said
    size_t changes = 0;
    size_t bytes = 0;
    size_t largest = 0;
  };
  auto seen = std::make_shared<Seen>();
  // Each change dumped as the shell dumps it for the page.
  cv::set_event_sink([seen](const std::string& name, const cv::OrderedJson& payload) {
    if (name != "instance-waits") return;
    const size_t size = payload.dump().size();
    const cv::OrderedJson& count = payload.contains("count") ? payload["count"] : payload["waiting"];
    const std::lock_guard lock(seen->mu);
    seen->waiting = count.is_array() ? count.size() : count.get<size_t>();
    ++seen->changes;
    seen->bytes += size;
    seen->largest = std::max(seen->largest, size);
  });
  const long threads_before = thread_count();
  std::optional<cv::instances::FilesLock> held = cv::instances::lock_instance_files("a");
  std::atomic<long> most{threads_before};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      most = std::max(most.load(), thread_count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto placed = [&] {
    const std::lock_guard lock(seen->mu);
    return seen->answered + seen->waiting >= jobs;
  };
  double placed_ms = 0, peak_mb = 0;
  const auto t0 = Clock::now();
  std::tie(std::ignore, peak_mb) = cv::bench::measure([&] {
    for (size_t i = 0; i < jobs; ++i)
      cv::launcher_dispatcher().invoke("snapshot_instance", {{"instance", "a"}}, false, {},
                                       [seen](bool, const std::string&) {
                                         const std::lock_guard lock(seen->mu);
                                         ++seen->answered;
                                       });
    while (!placed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    placed_ms = Ms(Clock::now() - t0).count();
  });
  // The threads a while after: idle ones of the task pool may stay up to 30 s.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long threads_waiting = thread_count();
  size_t answered_held = 0, waiting_held = 0, changes = 0, bytes = 0, largest = 0;
  {
    const std::lock_guard lock(seen->mu);
    answered_held = seen->answered;
    waiting_held = seen->waiting;
    changes = seen->changes;
    bytes = seen->bytes;
    largest = seen->largest;
  }
  const auto t1 = Clock::now();
  held.reset();
  while ([&] {
    const std::lock_guard lock(seen->mu);
    return seen->answered < jobs;
  }())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double ended_ms = Ms(Clock::now() - t1).count();
  sampling = false;
  sampler.join();
  cv::clear_event_sink();
  std::printf(
      "  %5zu jobs of A at once: %zu answered (refused) and %zu waiting after %.0f ms; threads %ld before, "
      "%ld at most, %ld a second later; %.1f MB added at peak; %zu changes of the waits sent, %.1f kB in "
      "all, the largest %zu bytes; the waiting ones ended %.0f ms after A was let go\n",
      jobs, answered_held, waiting_held, placed_ms, threads_before, most.load(), threads_waiting, peak_mb,
      changes, double(bytes) / 1024.0, largest, ended_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const cv::bench::Pinning pinning = cv::bench::run_pinned_and_unpinned(argv);
  const int asked = argc > 1 ? std::atoi(argv[1]) : 0;
  const std::vector<int> counts = asked > 0 ? std::vector<int>{asked} : std::vector<int>{500, 2000};
  const int files = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int megabytes = argc > 3 ? std::atoi(argv[3]) : 1024;
  for (int count : counts) {
    cv::test::IsolatedHome home;
    bench_list(count);
  }
  if (pinning == cv::bench::Pinning::Unpinned && files > 0) {
    cv::test::IsolatedHome home;
    bench_duplicate(files, megabytes);
  }
  if (pinning == cv::bench::Pinning::Unpinned) {
    cv::test::IsolatedHome home;
    bench_waits();
    std::printf("waits: many jobs of one instance at once while it is held\n");
    for (const size_t jobs : {300, 1000}) bench_many_waiting(jobs);
  }
  return 0;
}
