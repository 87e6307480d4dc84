#pragma once
// Small helpers every test uses: temporary folders, environment overrides, recorded events, a
// test clock and a private log file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/clock.hpp"
#include "platform/test_seam.hpp"

namespace cv {
class CommandRegistry;
}

namespace cv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) one environment variable for the life of the guard.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Puts `step` at the test seam's step `name` for the life of the guard; `held()` is false in a
// build without the seam, where the test skips.
class ScopedTestStep {
 public:
  ScopedTestStep(std::string name, TestStep step);
  ~ScopedTestStep();
  ScopedTestStep(const ScopedTestStep&) = delete;
  ScopedTestStep& operator=(const ScopedTestStep&) = delete;
  bool held() const { return held_; }

 private:
  std::string name_;
  bool held_;
};

// Points CV_ENDPOINT_<name> at `url` for the life of the guard.
class EndpointOverride : public ScopedEnv {
 public:
  EndpointOverride(const std::string& name, const std::string& url) : ScopedEnv("CV_ENDPOINT_" + name, url) {}
};

// Installs a recording event sink (the application handle) for the life of the guard.
class RecordingEvents {
 public:
  struct Event {
    std::string name;
    OrderedJson payload;
  };
  RecordingEvents();
  ~RecordingEvents();
  std::vector<Event> events() const;
  std::vector<Event> named(const std::string& name) const;

 private:
  // Shared with the sink: a background thread may still be inside a copy of it after the
  // recorder is gone.
  struct Store {
    std::mutex mu;
    std::vector<Event> events;
  };
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

// Records the payloads of one event, as RecordingEvents does; the first one sent from a thread
// other than the one that built it is held inside the sink (a second at most) until another has
// arrived, so a test can let a second sender overtake it and see which payload the page ends on.
class HeldEvents {
 public:
  explicit HeldEvents(std::string name);
  ~HeldEvents();
  // Whether the other thread's payload is being held, once it is (bounded).
  bool wait_until_held(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Whether `n` payloads have arrived, once they have (bounded).
  bool wait_for(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::vector<OrderedJson> payloads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the sink, as in RecordingEvents
};

// Puts settings.json, launcher.log and the data folder under `root` (XDG_CONFIG_HOME and
// XDG_DATA_HOME) and forgets the loaded settings, for the life of the guard.
class IsolatedHome {
 public:
  IsolatedHome();
  ~IsolatedHome();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_dir() const;

 private:
  TempDir dir_;
  ScopedEnv config_, data_;
};

// Time that moves only when the code under test sleeps, or the test advances it: wall time from
// `unix_start`, monotonic time from 1000 s. Installed as the program's clock for its lifetime.
class TestClock {
  struct State;

 public:
  explicit TestClock(int64_t unix_start = 1'700'000'000);
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  int64_t now() const;  // Unix seconds
  void advance(std::chrono::milliseconds d);
  // Every sleep asked for, in whole seconds and as asked.
  std::vector<int64_t> sleeps() const;
  std::vector<std::chrono::milliseconds> sleeps_ms() const;

  // Called after each sleep (from the sleeping thread): `clock.on_sleep = [&] {...}`. It may be
  // replaced, even from inside itself, while other threads sleep; the clock's end waits for calls
  // in flight and later sleeps call nothing.
  class SleepHook {
   public:
    SleepHook& operator=(std::function<void()> fn);

   private:
    friend class TestClock;
    explicit SleepHook(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

 private:
  // Shared with the installed source: a thread that copied the source may call it after the
  // clock is gone (a task logging past the end of its test).
  std::shared_ptr<State> state_;

 public:
  SleepHook on_sleep{state_};

 private:
  std::unique_ptr<ScopedClock> installed_;
};

// Keeps launcher.log under a temporary configuration folder, so that a test run never empties
// the user's own log.
class LogHome {
 public:
  LogHome();
  ~LogHome();

 private:
  TempDir dir_;
  ScopedEnv config_;
};

std::string read_text(const std::filesystem::path& path);
// Every file, folder and link under `root` by its relative path: a file's bytes, "<dir>" for a
// folder, "-> target" for a link (not followed). Two calls compare a tree before and after.
std::map<std::string, std::string> tree_contents(const std::filesystem::path& root);
// The text of the cv::Error (its chain) or PlainError that `fn` throws, or "<no error>".
std::string error_text(const std::function<void()>& fn);
void write_text(const std::filesystem::path& path, const std::string& text);
// `head`, then a hole of `hole` zero bytes that takes no disk space, then `tail`: a file as large as
// a long-running game's log, made at once.
void write_sparse_text(const std::filesystem::path& path, const std::string& head, uint64_t hole,
                       const std::string& tail);
// Runs a registered command as the page would: the answer's compact text, or the error text as
// the dispatcher would answer it ("no such command" when it is not registered).
std::string call_command(const CommandRegistry& registry, const std::string& name, const Json& args);
// Looks at `holds` every few milliseconds of real time until it is true (work on other threads has
// got there) or `limit` has passed; returns its last answer. A bound for a broken test, not a timing.
bool eventually(const std::function<bool()>& holds,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// A step that holds the thread reaching it until the test opens it. The waits are bounded, for a
// broken test, not a timing: a thread held a minute goes on.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }
  // Whether a thread has reached the step, within a minute.
  bool reached() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return reached_; });
  }
  void open() {
    const std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

// Whether a program the launcher starts ends with the launcher. `start` runs in a process of its
// own (forked: the launcher's stand-in) and is handed a program that, once started, ends that
// process with SIGKILL (as a crash or the launcher's _exit would end it) and then sleeps on. True
// when the program ends too; otherwise it is killed here and the answer is false.
bool ends_with_its_starter(const std::function<void(const std::filesystem::path& program)>& start);

// Runs `body` in a forked process with mounts of its own (a user and a mount namespace, root inside),
// so that it may mount a file system where a test needs one: its exit status (an exception ends it
// with 1, its text on standard error), or nothing where the system allows no such namespaces (the
// test skips then). The child must not rely on threads the test started.
std::optional<int> in_private_mounts(const std::function<int()>& body);
// In such a child: a tmpfs of `bytes` at the existing folder `at`; false when it cannot be mounted.
bool mount_tmpfs(const std::filesystem::path& at, uint64_t bytes);

}  // namespace cv::test
