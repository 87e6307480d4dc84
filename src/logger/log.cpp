#include "logger/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace cv::log {

namespace {

struct Sink {
  std::mutex stderr_mu;
  std::mutex file_mu;  // guards fd and opened
  int fd = -1;
  bool opened = false;
  // Held shared while a capture runs, so replacing one waits until its calls have returned
  // (the capture may belong to an object that is about to go).
  std::shared_mutex capture_mu;
  Capture capture;
};

// Never destroyed: threads may still log while the process exits.
Sink& sink() {
  static Sink* s = new Sink;
  return *s;
}

void write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += size_t(n);
  }
}

// Called with file_mu held. The file is emptied at the first line of the process, unless a
// running launcher still holds it: a second start (one that only hands "--save-clip" to the
// running instance, say) then appends its few lines instead of wiping that instance's log. The
// lock is held for the life of the descriptor; O_APPEND keeps both writers' lines whole.
void open_log_file(Sink& s) {
  s.opened = true;
  auto path = log_file_path();
  try {
    fs::create_dirs(path.parent_path());
  } catch (...) {
  }
  s.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (s.fd < 0) return;
  if (::flock(s.fd, LOCK_EX | LOCK_NB) == 0) {
    if (::ftruncate(s.fd, 0) != 0) {
      // An unemptied file still takes this run's lines after the old ones.
    }
  }
}

}  // namespace

std::filesystem::path log_file_path() { return paths::config_dir() / "launcher.log"; }

std::string_view strip_target_prefix(std::string_view target) {
  static constexpr std::string_view kLib = "corvane_client_lib::";
  static constexpr std::string_view kBin = "corvane_client::";
  while (target.substr(0, kLib.size()) == kLib) target.remove_prefix(kLib.size());
  while (target.substr(0, kBin.size()) == kBin) target.remove_prefix(kBin.size());
  return target;
}

std::string format_line(std::chrono::system_clock::time_point now, std::string_view level,
                        std::string_view target, std::string_view message) {
  using namespace std::chrono;
  auto since = now.time_since_epoch();
  auto secs = floor<seconds>(since);
  auto millis = duration_cast<milliseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&t, &tm);
  // The level is filled to five characters counted as code points; fmt's own width would count
  // East Asian wide characters twice.
  size_t chars = 0;
  for (unsigned char c : level)
    if ((c & 0xC0) != 0x80) ++chars;
  std::string padded(level);
  if (chars < 5) padded.append(5 - chars, ' ');
  return fmt::format("[{:02}:{:02}:{:02}.{:03} {} {}] {}", tm.tm_hour, tm.tm_min, tm.tm_sec, millis, padded,
                     target, message);
}

void write_log_line(std::string_view level, std::string_view target, std::string_view message) {
  Sink& s = sink();
  auto now = wall_now();
  std::string line = format_line(now, level, strip_target_prefix(target), message);
  line += '\n';
  {
    std::lock_guard lock(s.stderr_mu);
    write_all(STDERR_FILENO, line);
  }
  {
    std::lock_guard lock(s.file_mu);
    if (!s.opened) open_log_file(s);
    if (s.fd >= 0) write_all(s.fd, line);
  }
  std::shared_lock lock(s.capture_mu);
  if (s.capture) {
    line.pop_back();
    s.capture(line);
  }
}

void log_frontend(std::string_view level, std::string_view message) {
  write_log_line(text::to_upper(level), "ui", message);
}

std::string log_path_text() { return text::to_valid_utf8(log_file_path().string()); }

void set_capture(Capture capture) {
  std::unique_lock lock(sink().capture_mu);
  sink().capture = std::move(capture);
}

void reset_file_for_tests() {
  Sink& s = sink();
  std::lock_guard lock(s.file_mu);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.opened = false;
}

}  // namespace cv::log
