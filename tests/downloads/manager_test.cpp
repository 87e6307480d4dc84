// The download registry, its commands and events, and the speed ticker.
#include "downloads/manager.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "core/commands.hpp"
#include "platform/clock.hpp"
#include "support/test_support.hpp"

namespace cv::downloads {
namespace {

using namespace std::chrono_literals;
using cv::test::call_command;
using cv::test::eventually;
using cv::test::RecordingEvents;

// The ticker is process-wide and outlives a test, so its one-second wait is a gate that stays
// shut unless a test lets passes through: no pass ever runs behind a test's back.
struct TickerGate {
  std::mutex mu;
  std::condition_variable cv;
  int allowed = 0;
  int waits = 0;  // passes that began their wait
  void wait() {
    std::unique_lock lock(mu);
    ++waits;
    cv.notify_all();
    cv.wait(lock, [&] { return allowed > 0; });
    --allowed;
  }
  void let_through(int n) {
    std::lock_guard lock(mu);
    allowed += n;
    cv.notify_all();
  }
  // Blocks until `n` passes have begun their wait (bounded: a broken ticker fails the test).
  bool waits_reach(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return waits >= n; });
  }
};

TickerGate& gate() {
  static TickerGate* g = new TickerGate;
  return *g;
}

// A download body that holds its entry open until the test ends it.
struct HeldWork {
  std::promise<Task> started;
  std::promise<std::optional<std::string>> end;
  DownloadWork body() {
    return [this](const Task& control, uint64_t id) {
      started.set_value(control);
      finish_download(id, end.get_future().get());
    };
  }
};

class DownloadsTest : public ::testing::Test {
 protected:
  DownloadsTest() {
    set_ticker_wait_for_tests([] { gate().wait(); });
    register_commands(registry);
  }
  ~DownloadsTest() override {
    for (auto& w : held) {
      try {
        w->end.set_value(std::nullopt);
      } catch (const std::future_error&) {
      }
    }
    // Held bodies finish on the runtime; wait for them before the registry is emptied.
    eventually([] { return downloads_snapshot().size() == 0 || all_ended(); });
    reset_downloads_for_tests();
    // A ticker left inside its wait is let go until it sleeps for lack of work.
    TickerGate& g = gate();
    if (started_ticker()) {
      eventually([&] {
        if (ticker_idle_for_tests()) return true;
        g.let_through(1);
        return false;
      });
      std::lock_guard lock(g.mu);
      g.allowed = 0;
    }
  }
  static bool started_ticker() {
    std::lock_guard lock(gate().mu);
    return gate().waits > 0;
  }
  static bool all_ended() {
    for (const auto& e : downloads_snapshot())
      if (e["status"] == "running" || e["status"] == "paused") return false;
    return true;
  }

  // Starts a held entry and returns its id and control.
  std::pair<uint64_t, Task> start(const std::string& name = "Pack") {
    held.push_back(std::make_unique<HeldWork>());
    const uint64_t id = start_download(name, "modpack", held.back()->body());
    return {id, held.back()->started.get_future().get()};
  }
  // Ends a held entry and waits until the registry shows its end.
  void end(size_t index, std::optional<std::string> error = std::nullopt) {
    const uint64_t id = index;
    held.at(index)->end.set_value(std::move(error));
    ASSERT_TRUE(eventually([&] {
      for (const auto& e : downloads_snapshot())
        if (e["id"] == id) return e["status"] != "running" && e["status"] != "paused";
      return true;
    }));
  }
  OrderedJson entry(uint64_t id) {
    for (const auto& e : downloads_snapshot())
      if (e["id"] == id) return e;
    return nullptr;
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : downloads_snapshot()) out.push_back(e["status"]);
    return out;
  }

  CommandRegistry registry;
  RecordingEvents events;
  std::vector<std::unique_ptr<HeldWork>> held;
};

TEST_F(DownloadsTest, IdsCountUpAcrossClearsAndEachStartIsAnnounced) {
  EXPECT_EQ(start("A").first, 0u);
  EXPECT_EQ(start("B").first, 1u);
  end(0);
  end(1);
  EXPECT_EQ(call_command(registry, "download_clear", Json::object()), "null");
  EXPECT_EQ(downloads_snapshot(), OrderedJson::array());
  EXPECT_EQ(start("C").first, 2u);

  const auto first = events.named("downloads").front().payload;
  EXPECT_EQ(first.dump(), R"([{"id":0,"name":"A","kind":"modpack","done":0,"total":0,"speed":0,"etaSecs":0,)"
                          R"("status":"running","error":null}])");
  EXPECT_EQ(call_command(registry, "download_list", Json::object()), dump_compact(downloads_snapshot()));
}

TEST_F(DownloadsTest, PauseResumeAndCancelFollowTheLifecycle) {
  auto [id, control] = start();
  const size_t before = events.named("downloads").size();

  EXPECT_EQ(call_command(registry, "download_pause", {{"id", id}}), "null");
  EXPECT_EQ(entry(id)["status"], "paused");
  EXPECT_TRUE(control.paused());
  EXPECT_EQ(call_command(registry, "download_resume", {{"id", id}}), "null");
  EXPECT_EQ(entry(id)["status"], "running");
  EXPECT_EQ(control.state(), TaskState::Running);

  // Cancel from paused: state 2, and a paused transfer sees it at its next look.
  call_command(registry, "download_pause", {{"id", id}});
  call_command(registry, "download_cancel", {{"id", id}});
  EXPECT_EQ(entry(id)["status"], "canceled");
  EXPECT_TRUE(control.cancelled());

  // An ended entry ignores the controls; unknown ids too. Every call is announced all the same.
  call_command(registry, "download_resume", {{"id", id}});
  call_command(registry, "download_pause", {{"id", 99}});
  EXPECT_EQ(entry(id)["status"], "canceled");
  EXPECT_TRUE(control.cancelled());
  EXPECT_EQ(events.named("downloads").size(), before + 6);

  // The task's own end keeps "canceled" and drops its error.
  end(0, "canceled");
  EXPECT_EQ(entry(id)["status"], "canceled");
  EXPECT_EQ(entry(id)["error"], nullptr);
}

TEST_F(DownloadsTest, TheEndDecidesTheStatusWhateverTheEntryShowed) {
  auto [a, ca] = start("ok");
  auto [b, cb] = start("bad");
  auto [c, cc] = start("paused-ok");
  ca.add_bytes_done(5);  // no total was ever set
  set_download_status(c, Control::Pause);
  end(0);
  end(1, "download x: HTTP 404 Not Found");
  end(2);
  EXPECT_EQ(entry(a)["status"], "done");
  EXPECT_EQ(entry(a)["done"], 5);
  EXPECT_EQ(entry(b)["status"], "error");
  EXPECT_EQ(entry(b)["error"], "download x: HTTP 404 Not Found");
  EXPECT_EQ(entry(c)["status"], "done");
  // Resume on a finished entry changes nothing.
  set_download_status(a, Control::Run);
  EXPECT_EQ(entry(a)["status"], "done");
}

TEST_F(DownloadsTest, DoneIsRaisedToTheTotalOnSuccess) {
  auto [id, control] = start();
  control.set_bytes_total(100);
  control.add_bytes_done(40);
  end(0);
  EXPECT_EQ(entry(id)["done"], 100);
  EXPECT_EQ(entry(id)["total"], 100);
}

TEST_F(DownloadsTest, ClearKeepsRunningAndPausedInTheirOrder) {
  start("running");
  start("done");
  start("paused");
  start("error");
  end(1);
  set_download_status(2, Control::Pause);
  end(3, "boom");
  clear_finished_downloads();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"running", "paused"}));
  EXPECT_EQ(events.named("downloads").back().payload, downloads_snapshot());
}

// A finish on its worker and a clear on the page's thread race to send their lists: the list
// taken last must arrive last, or the cleared entry is the one left shown. The finish's list is
// held in the sink until the clear's arrives (a second at most, where the clear waits for it).
TEST_F(DownloadsTest, ListsReachThePageInTheOrderTheyWereTaken) {
  start("running");
  start("done");
  cv::test::HeldEvents seen("downloads");
  held.at(1)->end.set_value(std::nullopt);
  ASSERT_TRUE(seen.wait_until_held());
  clear_finished_downloads();
  ASSERT_TRUE(seen.wait_for(2));
  EXPECT_EQ(seen.payloads().back(), downloads_snapshot());
  EXPECT_EQ(seen.payloads().back().size(), 1u);
}

TEST_F(DownloadsTest, SpeedIsSmoothedPerSecondAndShownOnlyWhileRunning) {
  cv::test::TestClock clock;  // monotonic time moves only when the test says so
  auto [id, control] = start();
  const auto t0 = monotonic_now();

  struct Step {
    std::chrono::milliseconds at;
    uint64_t add;
    uint64_t speed;
  };
  for (const Step& s : std::vector<Step>{{1000ms, 3'000'000, 1'000'000}, {2000ms, 3'000'000, 1'666'666}}) {
    control.add_bytes_done(s.add);
    EXPECT_TRUE(tick_downloads(t0 + s.at));
    EXPECT_EQ(entry(id)["speed"], s.speed) << s.at.count();
  }

  // etaSecs: the bytes left over the smoothed speed, whole seconds.
  control.set_bytes_total(16'000'000);
  EXPECT_EQ(entry(id)["etaSecs"], 6);  // 10,000,000 left at 1,666,666 per second

  // Paused: shown as 0, not touched by the ticker, and no pass announces anything.
  set_download_status(id, Control::Pause);
  EXPECT_EQ(entry(id)["speed"], 0);
  EXPECT_EQ(entry(id)["etaSecs"], 0);
  EXPECT_FALSE(tick_downloads(t0 + 3000ms));
  set_download_status(id, Control::Run);
  EXPECT_EQ(entry(id)["speed"], 1'666'666);

  // A clock that reads earlier counts as a millisecond; done never counts backwards.
  control.add_bytes_done(1000);
  tick_downloads(t0 + 1000ms);
  EXPECT_EQ(entry(id)["speed"], (1'000'000 + 2 * 1'666'666) / 3);
}

TEST_F(DownloadsTest, AHugeRateSaturatesWithoutWrappingTheAverage) {
  auto [id, control] = start();
  const auto t0 = monotonic_now();
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  control.add_bytes_done(max / 2);
  tick_downloads(t0);  // no time passed: a millisecond, a rate past the range
  EXPECT_EQ(entry(id)["speed"], max / 3);
  control.add_bytes_done(max / 2);
  tick_downloads(t0);
  // (max + 2 * (max / 3)) / 3, computed without wrapping round.
  EXPECT_EQ(entry(id)["speed"], uint64_t((static_cast<unsigned __int128>(max) + 2 * (max / 3)) / 3));
}

TEST_F(DownloadsTest, TheTickerSleepsWhileNothingRunsAndWakesForTheNextDownload) {
  TickerGate& g = gate();
  const int waits_before = [&] {
    std::lock_guard lock(g.mu);
    return g.waits;
  }();
  start();
  ASSERT_TRUE(g.waits_reach(waits_before + 1));

  // A pass with a running entry announces the list.
  const size_t announced = events.named("downloads").size();
  g.let_through(1);
  ASSERT_TRUE(g.waits_reach(waits_before + 2));
  EXPECT_EQ(events.named("downloads").size(), announced + 1);

  // Nothing running: after its last pass the ticker sleeps until an entry runs, without waking.
  end(0);
  g.let_through(1);
  ASSERT_TRUE(eventually([] { return ticker_idle_for_tests(); }));
  {
    std::lock_guard lock(g.mu);
    EXPECT_EQ(g.waits, waits_before + 2);
  }
  EXPECT_EQ(events.named("downloads").back().payload, downloads_snapshot());

  start();
  EXPECT_TRUE(g.waits_reach(waits_before + 3));
  EXPECT_FALSE(ticker_idle_for_tests());
}

TEST_F(DownloadsTest, ArgumentsAreCheckedBeforeAnythingChanges) {
  auto [id, control] = start();
  const size_t before = events.named("downloads").size();
  EXPECT_EQ(call_command(registry, "download_pause", {{"id", -1}}),
            "invalid args `id` for command `download_pause`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(
      call_command(registry, "download_cancel", Json::object()),
      "invalid args `id` for command `download_cancel`: command download_cancel missing required key id");
  EXPECT_EQ(entry(id)["status"], "running");
  EXPECT_EQ(events.named("downloads").size(), before);
}

TEST_F(DownloadsTest, AWorkThatThrowsStillEndsItsEntry) {
  const uint64_t id = start_download("x", "modpack", [](const Task&, uint64_t) { throw Error("boom"); });
  ASSERT_TRUE(eventually([&] { return entry(id)["status"] == "error"; }));
  EXPECT_EQ(entry(id)["error"], "boom");
}

}  // namespace
}  // namespace cv::downloads
