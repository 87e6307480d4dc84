// Jobs that wait for one instance's files hold up nothing that does not need that instance: while
// a job holds instance A, more of A's jobs than the blocking pool has workers wait for it, and the
// page's calls about instance B and the music player are answered meanwhile, through the
// dispatcher as the page sends them. Once A is let go, its jobs go on and answer. Only so many jobs
// wait for A: the rest are refused at once, so the waits cost few threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "backups/backups.hpp"
#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "lib/dispatcher.hpp"
#include "support/log_lines.hpp"
#include "support/peers/private_bus.hpp"
#include "support/sandbox.hpp"

namespace cv {
namespace {

// The answers of commands sent through the dispatcher, kept apart from the test: a late answer
// may arrive after a failed test has moved on.
struct Answers {
  std::mutex mu;
  std::vector<std::optional<std::string>> texts;
};

class InstanceWaits : public test::Sandbox {
 protected:
  InstanceWaits() {
    test::private_session_bus();  // the music player's state is read from a bus with no player
    for (const char* id : {"a", "b"}) {
      instances::Instance inst;
      inst.id = id;
      inst.name = std::string("Instance ") + id;
      instances::save_instance(inst);
      test::write_text(instances::game_dir(id) / "saves" / "w" / "level.dat", id);
    }
  }

  // Sends a command as the page does; its answer lands in slot returned.
  size_t send(const std::string& name, Json args) {
    static const Dispatcher dispatcher(build_registry());
    size_t slot = 0;
    {
      const std::lock_guard lock(answers->mu);
      slot = answers->texts.size();
      answers->texts.emplace_back();
    }
    const bool known = dispatcher.invoke(name, std::move(args), false, {},
                                         [answers = answers, slot](bool ok, const std::string& text) {
                                           const std::lock_guard lock(answers->mu);
                                           answers->texts[slot] = (ok ? "ok " : "error ") + text;
                                         });
    EXPECT_TRUE(known) << name;
    return slot;
  }
  std::optional<std::string> answer(size_t slot) {
    const std::lock_guard lock(answers->mu);
    return answers->texts[slot];
  }
  bool answered(size_t slot) { return answer(slot).has_value(); }

  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(InstanceWaits, JobsWaitingForOneInstanceHoldUpNoOther) {
  const std::string world_backup = backups::backup_world_zip("a", "w");
  // Every job of A that waits for its files, each as the page sends it.
  const std::vector<std::pair<std::string, Json>> jobs_of_a = {
      {"restore_backup", {{"instance", "a"}, {"file", world_backup}}},
      {"snapshot_instance", {{"instance", "a"}}},
      {"backup_world", {{"instance", "a"}, {"world", "w"}}},
      {"duplicate_instance", {{"id", "a"}}},
      {"delete_instance", {{"id", "a"}}},
  };
  // More than the blocking pool's workers, max(2, CPUs).
  const size_t waiting = std::max(2u, std::thread::hardware_concurrency()) + 2;

  const test::LogLines log;
  std::optional<instances::FilesLock> held = instances::lock_instance_files("a");
  std::vector<size_t> of_a;
  for (size_t i = 0; i < waiting; ++i) {
    const auto& [name, args] = jobs_of_a[i % jobs_of_a.size()];
    of_a.push_back(send(name, args));
  }
  const auto waits_logged = [&] {
    const auto lines = log.lines();
    return size_t(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("waiting for another job that changes the files of a") != std::string::npos;
    }));
  };
  EXPECT_TRUE(test::eventually([&] { return waits_logged() == waiting; }, std::chrono::seconds(20)))
      << waits_logged() << " of " << waiting << " jobs of A got as far as waiting for it";

  const size_t worlds_of_b = send("list_worlds", {{"instance", "b"}});
  const size_t media = send("media_state", Json::object());
  const size_t snapshot_of_b = send("snapshot_instance", {{"instance", "b"}});
  EXPECT_TRUE(
      test::eventually([&] { return answered(worlds_of_b) && answered(media) && answered(snapshot_of_b); },
                       std::chrono::seconds(20)))
      << "B and the music player waited for A's jobs";
  EXPECT_TRUE(answer(worlds_of_b).value_or("").starts_with(R"(ok [{"name":"w")"))
      << answer(worlds_of_b).value_or("");
  EXPECT_EQ(answer(media), "ok null");
  EXPECT_TRUE(answer(snapshot_of_b).value_or("").starts_with("ok ")) << answer(snapshot_of_b).value_or("");
  for (const size_t slot : of_a) EXPECT_FALSE(answered(slot)) << "a job of A ran beside the one holding it";

  held.reset();
  EXPECT_TRUE(test::eventually([&] {
    return std::all_of(of_a.begin(), of_a.end(), [&](size_t slot) { return answered(slot); });
  })) << "A's jobs never went on";
}

// Far more jobs of A than may wait for it, each as the page sends it: those beyond the most that
// may wait are refused at once, with their text, while A is held; the waiting ones cost few threads,
// and each change the page hears of stays small. Once A is let go, those in line go on and answer.
TEST_F(InstanceWaits, ManyJobsForOneInstanceCostFewThreadsAndEachEnds) {
  constexpr size_t kJobs = 300;
  std::optional<instances::FilesLock> held = instances::lock_instance_files("a");
  std::vector<size_t> of_a;
  for (size_t i = 0; i < kJobs; ++i) of_a.push_back(send("snapshot_instance", {{"instance", "a"}}));
  const std::string refusal =
      "error Na instanci „Instance a“ už čeká 32 úloh, víc jich čekat nemůže. Zkus to znovu, až některé "
      "skončí.";
  const auto ended = [&](const std::optional<std::string>& text) {
    size_t n = 0;
    for (const size_t slot : of_a) n += answer(slot) == text;
    return n;
  };
  const auto waiting = [&] {
    const auto all = events.named("instance-waits");
    return all.empty() ? size_t(0) : all.back().payload.value("count", size_t(0));
  };
  const bool refused = test::eventually(
      [&] {
        return ended(refusal) == kJobs - instances::kMostWaiting && waiting() == instances::kMostWaiting;
      },
      std::chrono::seconds(20));
  // The threads of the refused ones are gone once they have answered; those of the waiting ones stay.
  const auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
  };
  const bool few = test::eventually([&] { return threads() < 150; }, std::chrono::seconds(20));
  size_t largest = 0;
  for (const auto& e : events.named("instance-waits"))
    largest = std::max(largest, dump_compact(e.payload).size());
  held.reset();  // a failed check leaves nothing waiting behind it
  EXPECT_TRUE(refused) << ended(refusal) << " refused, " << waiting() << " waiting";
  EXPECT_TRUE(few) << threads() << " threads while the jobs of A wait";
  EXPECT_LT(largest, 200u) << "the largest change of the waits the page heard of, in bytes";

  EXPECT_TRUE(test::eventually([&] { return ended(std::nullopt) == 0; })) << "A's waiting jobs never went on";
  for (const size_t slot : of_a) {
    const std::string text = answer(slot).value_or("");
    EXPECT_TRUE(text == refusal || text.starts_with("ok ")) << text;
  }
}

}  // namespace
}  // namespace cv
