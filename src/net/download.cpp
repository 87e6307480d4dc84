#include "net/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/events.hpp"
#include "logger/log.hpp"
#include "net/http.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::net {

namespace {

constexpr int kAttemptsPerUrl = 3;
constexpr std::chrono::milliseconds kRetryStep{500};
constexpr std::chrono::milliseconds kPausePoll{200};
constexpr size_t kFilesLimit = 16;

void wait_for(std::chrono::milliseconds d) { sleep_for(d); }

// Writes the body beside the destination and renames it into place, so `dest` only ever
// changes from absent or old to complete. A job with a known size is not synced: if a power cut
// leaves its file short or empty, the presence check (length == size) fetches it again, and
// syncing each of thousands of asset objects would cost more than the whole transfer. Without
// a size that check cannot tell, so those files reach the disk before the rename.
void put_in_place(const std::filesystem::path& dest, std::string_view body, bool sync) {
  if (dest.has_parent_path()) fs::create_dirs(dest.parent_path());
  const auto tmp = temp_path_for(dest);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw os_error(errno);
  size_t off = 0;
  while (off < body.size()) {
    ssize_t n = ::write(fd, body.data() + off, body.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw os_error(e);
    }
    off += size_t(n);
  }
  if (sync && ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    throw os_error(e);
  }
  if (::close(fd) != 0) throw os_error(errno);
  if (::rename(tmp.c_str(), dest.c_str()) != 0) throw os_error(errno);
}

// The body must be what the metadata promised: its SHA-1 and, when known, its length (a file of
// another length would never count as present and would be fetched again at every run).
void check_body(const DownloadJob& job, std::string_view body) {
  if (job.sha1) {
    std::string actual = hash::sha1_hex(body);
    if (!text::iequals_ascii(actual, *job.sha1)) {
      throw Error("sha1 mismatch (" + actual + " != " + *job.sha1 + ")");
    }
  }
  if (job.size && body.size() != *job.size) {
    throw Error(fmt::format("size mismatch ({} != {})", body.size(), *job.size));
  }
}

// One GET; the body, or an error as the failure table words it.
std::string fetch(const std::string& url, HttpRequest& req) {
  req.url = url;
  HttpResponse res;
  try {
    res = http_client().send(req);
  } catch (const ResponseBodyError& e) {
    if (e.status() < 200 || e.status() > 299) throw Error("HTTP " + status_text(e.status()));
    throw Error(static_cast<const Error&>(e));
  }
  if (!res.ok()) throw Error("HTTP " + status_text(res.status));
  return std::move(res.body);
}

// A plain attempt: the whole body collected by the client.
void attempt_plain(const DownloadJob& job, const std::string& url) {
  HttpRequest req;
  std::string body = fetch(url, req);
  check_body(job, body);
  put_in_place(job.dest, body, !job.size);
}

// A managed attempt: pieces counted into the task, pause and cancel looked at before each.
void attempt_managed(const DownloadJob& job, const std::string& url, const Task& task) {
  std::string body;
  if (job.size) body.reserve(size_t(*job.size));
  bool canceled = false;
  HttpRequest req;
  req.on_body = [&](std::string_view piece) {
    try {
      task.wait_while_paused(kPausePoll);
    } catch (const TaskCancelled&) {
      canceled = true;  // nothing may be thrown through the client
      return false;
    }
    task.add_bytes_done(piece.size());
    body.append(piece);
    return true;
  };
  try {
    fetch(url, req);
  } catch (const Error&) {
    if (canceled) throw TaskCancelled();
    throw;
  }
  check_body(job, body);
  put_in_place(job.dest, body, !job.size);
}

// Every candidate URL with its attempts; the last error when all were given up.
template <class Attempt>
std::optional<Error> try_candidates(const DownloadJob& job, const Task* managed, Attempt&& attempt) {
  std::vector<const std::string*> candidates{&job.url};
  for (const auto& m : job.mirrors) candidates.push_back(&m);
  std::optional<Error> last;
  for (const std::string* url : candidates) {
    for (int made = 0; made < kAttemptsPerUrl; ++made) {
      if (made > 0) wait_for(kRetryStep * made);
      if (managed) managed->check_cancelled();
      try {
        attempt(*url);
        return std::nullopt;
      } catch (...) {
        last = current_error();
      }
      const std::string& own = last->message();
      if (managed && own.find("canceled") != std::string::npos) throw *last;
      if (own.find("404") != std::string::npos) break;
    }
  }
  return last;
}

uint64_t length_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : uint64_t(n);
}

void managed_transfer(const DownloadJob& job, const Task& task) {
  if (is_present(job)) {
    task.add_bytes_done(length_or_zero(job.dest));
    return;
  }
  auto last = try_candidates(job, &task, [&](const std::string& url) { attempt_managed(job, url, task); });
  if (last) throw Error("download " + job.url, *last);
}

// Runs `run` for every job on min(limit, n) threads, taking jobs in list order; `ended` is called
// after each job with its outcome. Returns the failure that completed first.
std::optional<Error> run_list(const std::vector<DownloadJob>& jobs, size_t limit,
                              const std::function<void(const DownloadJob&)>& run,
                              const std::function<void()>& ended) {
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::optional<Error> first;
  auto worker = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      try {
        run(jobs[i]);
      } catch (...) {
        Error e = current_error();
        std::lock_guard lock(mu);
        if (!first) first = std::move(e);
      }
      if (ended) ended();
    }
  };
  const size_t width = std::max<size_t>(1, std::min(limit, jobs.size()));
  std::vector<std::thread> threads;
  threads.reserve(width - 1);
  try {
    for (size_t i = 1; i < width; ++i) threads.emplace_back(worker);
  } catch (...) {
    // Fewer threads than asked for still finish the list.
  }
  worker();
  for (auto& t : threads) t.join();
  return first;
}

std::vector<DownloadJob> without_present(std::vector<DownloadJob> jobs) {
  std::vector<DownloadJob> left;
  left.reserve(jobs.size());
  for (auto& j : jobs) {
    if (!is_present(j)) left.push_back(std::move(j));
  }
  return left;
}

}  // namespace

bool is_present(const DownloadJob& job) {
  struct stat st;
  if (::stat(job.dest.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  const uint64_t len = uint64_t(st.st_size);
  return job.size ? len == *job.size : len != 0;
}

std::filesystem::path temp_path_for(const std::filesystem::path& dest) {
  std::filesystem::path tmp = dest;
  tmp += ".part";
  return tmp;
}

void download_file(const DownloadJob& job) {
  if (is_present(job)) return;
  auto last = try_candidates(job, nullptr, [&](const std::string& url) { attempt_plain(job, url); });
  if (!last) return;
  log::warn("net", "download failed {}: {}", job.url, last->text());
  throw Error("download " + job.url, *last);
}

void download_many(std::vector<DownloadJob> jobs, size_t limit, const Task& task, const std::string& label) {
  jobs = without_present(std::move(jobs));
  if (jobs.empty()) return;
  const uint64_t n = jobs.size();
  log::debug("net", "downloading {} files ({} at a time)", n, limit);
  task.progress(label, 0, n);
  std::atomic<uint64_t> finished{0};
  std::mutex progress_mu;  // keeps the counts in order on their way out
  auto failed = run_list(
      jobs, limit, [](const DownloadJob& j) { download_file(j); },
      [&] {
        std::lock_guard lock(progress_mu);
        task.progress(label, finished.fetch_add(1) + 1, n);
      });
  if (failed) throw *failed;
}

void download_files(std::vector<DownloadJob> jobs, const Task& task, CountBy count) {
  if (count == CountBy::Files) {
    download_many(std::move(jobs), kFilesLimit, task, tr("Stahuji modpack", "Downloading modpack"));
    return;
  }
  jobs = without_present(std::move(jobs));
  uint64_t total = 0;
  for (const auto& j : jobs) total += j.size.value_or(0);
  task.set_bytes_total(total);
  if (jobs.empty()) return;
  auto failed = run_list(
      jobs, kFilesLimit, [&](const DownloadJob& j) { managed_transfer(j, task); }, nullptr);
  if (failed) throw *failed;
}

}  // namespace cv::net
namespace cv::net {
void set_destination_wait_hook_for_tests(std::function<void(const std::filesystem::path&)>) {}
}
