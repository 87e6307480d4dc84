/*
 * Guards that change process-wide state for a test (environment variables, the event sink, the
 * clock) and undo it in their destructors, with helpers for files, commands and child processes.
 * The event sinks and the clock's functions hold their state by shared pointer, not through the
 * guard, so a thread still inside one when the guard ends touches live memory. Because that state
 * belongs to the whole process, nested guards over the same variable must end in reverse order.
 * The helpers that fork learn the outcome from the child's exit status or signal, and one also
 * from a FIFO.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/commands.hpp"
#include "core/events.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"

namespace cv::test {

namespace stdfs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (stdfs::temp_directory_path() / "cv-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in the buffer it is given, so `tmpl` must be
  // writable and is read only afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a folder that can't be removed is
  // left behind.
  std::error_code ec;
  stdfs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before the variable changes, since setenv may invalidate the pointer
  // getenv returned. An empty `old_` means "was unset", which differs from set to an empty string.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedTestStep::ScopedTestStep(std::string name, TestStep step)
    : name_(std::move(name)), held_(set_test_step(name_, std::move(step))) {}

ScopedTestStep::~ScopedTestStep() { set_test_step(name_, nullptr); }

RecordingEvents::RecordingEvents() {
  // The sink captures `store_` itself, not `this`, and locks on each call because events may come
  // from several threads.
  cv::set_event_sink([store = store_](const std::string& name, const OrderedJson& payload) {
    std::lock_guard lock(store->mu);
    store->events.push_back({name, payload});
  });
}

RecordingEvents::~RecordingEvents() { cv::clear_event_sink(); }

std::vector<RecordingEvents::Event> RecordingEvents::events() const {
  std::lock_guard lock(store_->mu);
  return store_->events;
}

std::vector<RecordingEvents::Event> RecordingEvents::named(const std::string& name) const {
  std::lock_guard lock(store_->mu);
  std::vector<Event> out;
  for (const auto& e : store_->events) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

struct HeldEvents::State {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  std::vector<OrderedJson> payloads;
};

HeldEvents::HeldEvents(std::string name) : state_(std::make_shared<State>()) {
  // The constructing thread's id is captured here, so build the guard on the test's own thread:
  // payloads from that thread are recorded at once and are not held.
  cv::set_event_sink([state = state_, name = std::move(name), test_thread = std::this_thread::get_id()](
                         const std::string& event, const OrderedJson& payload) {
    if (event != name) return;
    std::unique_lock lock(state->mu);
    if (std::this_thread::get_id() != test_thread && !state->held) {
      state->held = true;
      state->cv.notify_all();
      // Waiting releases the mutex, so another sender can get in. If a worker sends A and the test
      // thread then sends B, B is appended and wakes A, and the list ends as B, A. With a payload
      // already recorded the wait returns at once; with none it gives up after a second and A is
      // appended anyway.
      state->cv.wait_for(lock, std::chrono::seconds(1), [&] { return !state->payloads.empty(); });
    }
    state->payloads.push_back(payload);
    state->cv.notify_all();
  });
}

HeldEvents::~HeldEvents() { cv::clear_event_sink(); }

bool HeldEvents::wait_until_held(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->held; });
}

// A held payload is not counted until it has been appended, so waiting for 1 while one is held
// waits for the overtaking payload or the end of the hold.
bool HeldEvents::wait_for(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->payloads.size() >= n; });
}

std::vector<OrderedJson> HeldEvents::payloads() const {
  std::lock_guard lock(state_->mu);
  return state_->payloads;
}

IsolatedHome::IsolatedHome()
    : config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      data_("XDG_DATA_HOME", (dir_.path() / "data").string()) {
  stdfs::create_directories(dir_.path() / "config");
  stdfs::create_directories(dir_.path() / "data");
  // The members have already redirected both variables by now, so settings loaded after this reset
  // come from the temporary folder.
  cv::reset_settings_for_tests();
}

// The body runs before the members are destroyed: the settings are forgotten first, then the
// variables go back, then the folder is deleted.
IsolatedHome::~IsolatedHome() { cv::reset_settings_for_tests(); }

stdfs::path IsolatedHome::data_dir() const { return dir_.path() / "data" / "CorvaneClient"; }

// Exceptions of other types pass through to the test.
std::string error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.text();
  } catch (const PlainError& e) {
    return e.text();
  }
  return "<no error>";
}

std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  // An empty file makes this insertion set the stream's failbit, but str() still returns the empty
  // string.
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> tree_contents(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    // The link test must come first: is_directory() follows links, so a link to a folder would
    // otherwise be recorded as "<dir>".
    if (it->is_symlink())
      out[rel] = "-> " + stdfs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "<dir>";
    else
      out[rel] = read_text(it->path());
  }
  return out;
}

void write_text(const stdfs::path& path, const std::string& text) {
  if (path.has_parent_path()) stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << text;
  // Small writes sit in the stream's buffer, so an error such as a full disk may show only at the
  // flush.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void write_sparse_text(const stdfs::path& path, const std::string& head, uint64_t hole,
                       const std::string& tail) {
  write_text(path, head);
  // Growing the file leaves zeros after the head: with a 3-byte head and a hole of 10 the size is
  // 13, and the tail starts at offset 13. The append mode below keeps what is there.
  stdfs::resize_file(path, head.size() + hole);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << tail;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

struct TestClock::State {
  std::atomic<int64_t> wall_ms;
  std::atomic<int64_t> mono_ms{1'000'000};
  std::mutex mu;  // guards the members below
  std::condition_variable hook_done;
  std::vector<std::chrono::milliseconds> sleeps;
  // Held by each call, so that a hook replaced from inside itself lives to its end.
  std::shared_ptr<const std::function<void()>> hook;
  // Counts the hook calls in flight; the clock's destructor waits for it to reach 0.
  int hooks_running = 0;

  void advance(std::chrono::milliseconds d) {
    wall_ms += d.count();
    mono_ms += d.count();
  }
};

TestClock::SleepHook& TestClock::SleepHook::operator=(std::function<void()> fn) {
  // An empty function becomes a null pointer, so a sleep has one thing to test. `next` is declared
  // before the lock, so after the swap the old hook is released with the mutex already unlocked,
  // and destroying its captures can't deadlock on it.
  auto next = fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr;
  std::lock_guard lock(state_->mu);
  state_->hook.swap(next);
  return *this;  // the old hook goes here, or with the last call still running it
}

TestClock::TestClock(int64_t unix_start) : state_(std::make_shared<State>()) {
  state_->wall_ms = unix_start * 1000;
  ClockSource source;
  source.wall = [state = state_] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(state->wall_ms.load()));
  };
  source.monotonic = [state = state_] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(state->mono_ms.load()));
  };
  source.sleep = [state = state_](std::chrono::milliseconds d) {
    std::shared_ptr<const std::function<void()>> hook;
    {
      // Recording the sleep, taking the hook and counting the call happen under one lock. The
      // destructor therefore either sees this call in the count or has already cleared the hook.
      std::lock_guard lock(state->mu);
      state->sleeps.push_back(d);
      hook = state->hook;
      if (hook) ++state->hooks_running;
    }
    // Time moves before the hook runs, so the hook sees the time at the end of the sleep. It runs
    // without the mutex and may itself sleep, read sleeps() or assign on_sleep.
    state->advance(d);
    if (!hook) return;
    // A destructor does the count, so a hook that throws is still counted out and the clock's end
    // doesn't wait forever.
    struct Done {
      State& s;
      ~Done() {
        std::lock_guard lock(s.mu);
        if (--s.hooks_running == 0) s.hook_done.notify_all();
      }
    } done{*state};
    (*hook)();
  };
  installed_ = std::make_unique<ScopedClock>(std::move(source));
}

TestClock::~TestClock() {
  // The source is uninstalled first, then the hook is cleared, then running calls are awaited;
  // after that nothing uses the locals a hook captured by reference. A hook must not destroy its
  // own clock, as it would wait for itself.
  installed_.reset();
  std::unique_lock lock(state_->mu);
  state_->hook = nullptr;
  state_->hook_done.wait(lock, [&] { return state_->hooks_running == 0; });
}

int64_t TestClock::now() const { return state_->wall_ms.load() / 1000; }

void TestClock::advance(std::chrono::milliseconds d) { state_->advance(d); }

std::vector<int64_t> TestClock::sleeps() const {
  std::vector<int64_t> out;
  // Whole seconds are cut, not rounded: 1500 ms gives 1 and 250 ms gives 0.
  for (auto d : sleeps_ms()) out.push_back(d.count() / 1000);
  return out;
}

std::vector<std::chrono::milliseconds> TestClock::sleeps_ms() const {
  std::lock_guard lock(state_->mu);
  return state_->sleeps;
}

LogHome::LogHome() : config_("XDG_CONFIG_HOME", dir_.path().string()) { log::reset_file_for_tests(); }
LogHome::~LogHome() { log::reset_file_for_tests(); }

std::string call_command(const CommandRegistry& registry, const std::string& name, const Json& args) {
  const Command* cmd = registry.find(name);
  if (!cmd) return "no such command";
  try {
    // Building the arguments is inside the try too, so an error of these three types thrown there
    // also becomes the answer. Other exceptions reach the test.
    return dump_compact(cmd->body(Args(name, args), CommandContext{}));
  } catch (const ArgError& e) {
    return e.text();
  } catch (const PlainError& e) {
    return e.text();
  } catch (const Error& e) {
    return e.text();
  }
}

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
  // This reads the real steady clock directly, so an installed TestClock doesn't freeze the limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look catches a condition that came true during the final sleep, and gives a zero
  // limit one check.
  return holds();
}

std::optional<int> in_private_mounts(const std::function<int()>& body) {
  // The ids are read before unshare, because inside the new namespace they are unmapped until the
  // maps are written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // Output still buffered at the fork would be printed by both processes.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child == 0) {
    const auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      return fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::close(fd) == 0;
    };
    // The order matters: an unprivileged process may write gid_map only after setgroups is denied.
    // "0 1000 1" maps root inside to user 1000 outside, for one id. Making the mounts private
    // keeps later ones from spreading to the parent.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(77);
    int status = 1;
    try {
      status = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child)
    throw std::system_error(errno, std::generic_category(), "waitpid");
  // 77 is the child's sign that setup failed, so a body must not return it for a result of its
  // own.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  // A death by signal is reported as in a shell: SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool mount_tmpfs(const stdfs::path& at, uint64_t bytes) {
  return ::mount("none", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
}

bool ends_with_its_starter(const std::function<void(const stdfs::path& program)>& start) {
  TempDir dir;
  const stdfs::path alive = dir / "alive", pid = dir / "pid", program = dir / "program";
  if (::mkfifo(alive.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
  // The program holds the FIFO open for writing while it lives, so its end shows as a hang-up.
  const int reader = ::open(alive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) throw std::system_error(errno, std::generic_category(), "open");
  // The pid is written first so that the cleanup can find the program, and the FIFO is opened
  // before the kill, so it has had a writer by the time the starter dies. exec keeps both the pid
  // and descriptor 3. $PPID must be the starter itself, so `start` has to launch the program as a
  // direct child.
  write_text(program, "#!/bin/sh\necho $$ > '" + pid.string() + "'\nexec 3>'" + alive.string() +
                          "'\nkill -9 $PPID\nexec sleep 600\n");
  ::chmod(program.c_str(), 0755);
  const pid_t starter = ::fork();
  if (starter == 0) {
    try {
      // `start` must still be running when the kill arrives; if it returns or throws first, the
      // process exits with 0 and the answer is false.
      start(program);
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(starter, &status, 0) < 0 && errno == EINTR) {
  }
  bool ended = false;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    pollfd pfd{reader, POLLIN, 0};
    // The limit of 60 s is well below the program's 600 s sleep, so its natural end can't pass for
    // ending with the starter.
    ended = ::poll(&pfd, 1, 60'000) == 1 && (pfd.revents & POLLHUP);
  }
  ::close(reader);
  if (!ended) {
    const std::string left = stdfs::exists(pid) ? read_text(pid) : std::string();
    // A missing or empty pid file gives 0, which must not reach kill(): pid 0 would signal this
    // whole process group.
    if (const int n = std::atoi(left.c_str()); n > 0) ::kill(n, SIGKILL);
  }
  return ended;
}

}  // namespace cv::test
