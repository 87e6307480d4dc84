#include "net/download.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "core/events.hpp"
#include "logger/log.hpp"
#include "net/http.hpp"
#include "platform/clock.hpp"
#include "platform/cpus.hpp"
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
// Transfers of a list at once per CPU this process may use. They mostly wait on the network, so
// several share a CPU; beyond that, a run bound by the CPU (a fast mirror, a two-core laptop) only
// switches between threads and connections, at the cost of the transfers themselves.
constexpr size_t kTransfersPerCpu = 8;

void wait_for(std::chrono::milliseconds d) { sleep_for(d); }

// An HTTP status other than success; the retry loop moves to the next address on 404 alone.
class StatusError : public Error {
 public:
  explicit StatusError(int status) : Error("HTTP " + status_text(status)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// One writer per destination in the process: a second download of a file waits for the first
// and then finds it present. Never freed: downloads on task threads may outlive static
// destruction at exit.
struct Destinations {
  std::mutex mu;
  std::condition_variable freed;
  std::set<std::string, std::less<>> busy;
  std::function<void(const std::filesystem::path&)> wait_hook;
};

Destinations& destinations() {
  static Destinations* d = new Destinations;
  return *d;
}

class DestinationHold {
 public:
  explicit DestinationHold(const std::filesystem::path& dest) : key_(dest.lexically_normal().string()) {
    Destinations& d = destinations();
    std::unique_lock lock(d.mu);
    bool told = false;
    while (d.busy.contains(key_)) {
      if (!told && d.wait_hook) {
        told = true;
        auto hook = d.wait_hook;
        lock.unlock();
        hook(dest);
        lock.lock();
        continue;
      }
      d.freed.wait(lock);
    }
    d.busy.insert(key_);
  }
  ~DestinationHold() {
    Destinations& d = destinations();
    std::lock_guard lock(d.mu);
    d.busy.erase(key_);
    d.freed.notify_all();
  }
  DestinationHold(const DestinationHold&) = delete;
  DestinationHold& operator=(const DestinationHold&) = delete;

 private:
  std::string key_;
};

// One GET of `url` streamed into a new file beside the destination (never opened through a
// name that stood there), checked and renamed into place, so `dest` only ever changes from
// absent or old to complete. The body may not pass the job's size: a longer one is cut at the
// piece that passes it. A job with a known size is not synced: if a power cut leaves its file
// short or empty, the presence check (length == size) fetches it again, and syncing each of
// thousands of asset objects would cost more than the whole transfer. Without a size that check
// cannot tell, so those files reach the disk before the rename. `task`, when given, counts the
// bytes and has its pause and cancel looked at before each piece.
void attempt(const DownloadJob& job, const std::string& url, const Task* task) {
  if (job.dest.has_parent_path()) fs::create_dirs(job.dest.parent_path());
  fs::TempFile part(job.dest, "part");
  hash::Sha1 sha;
  uint64_t received = 0;
  std::optional<uint64_t> announced_wrong;
  bool oversize = false;
  bool canceled = false;
  std::optional<Error> write_error;

  HttpRequest req;
  req.url = url;
  req.file_transfer = true;
  req.max_body = 64 * 1024;  // an error page is collected, never a file
  req.on_head = [&](const HttpResponse& head) {
    if (!head.ok() || !job.size) return;
    if (head.header("content-encoding")) return;  // the length is not the file's
    if (auto cl = head.header("content-length")) {
      uint64_t n = 0;
      auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
      if (ec == std::errc() && p == cl->data() + cl->size() && n != *job.size) announced_wrong = n;
    }
  };
  req.on_body = [&](std::string_view piece) {
    if (announced_wrong) return false;  // refused before the first byte is written
    if (task) {
      try {
        task->wait_while_paused(kPausePoll);
      } catch (const TaskCancelled&) {
        canceled = true;  // nothing may be thrown through the client
        return false;
      }
    }
    if (job.size && piece.size() > *job.size - received) {
      oversize = true;
      return false;
    }
    try {
      part.write(piece);
    } catch (...) {
      write_error = current_error();
      return false;
    }
    sha.update(piece);
    received += piece.size();
    if (task) task->add_bytes_done(piece.size());
    return true;
  };

  HttpResponse res;
  try {
    res = http_client().send(req);
  } catch (const ResponseBodyError& e) {
    if (canceled) throw TaskCancelled();
    if (announced_wrong) throw Error(fmt::format("size mismatch ({} != {})", *announced_wrong, *job.size));
    if (oversize) throw Error(fmt::format("size mismatch (more than {} bytes)", *job.size));
    if (write_error) throw *write_error;
    if (e.status() < 200 || e.status() > 299) throw StatusError(e.status());
    throw Error(static_cast<const Error&>(e));
  }
  if (!res.ok()) throw StatusError(res.status);

  // The body must be what the metadata promised: its SHA-1 and, when known, its length (a file
  // of another length would never count as present and would be fetched again at every run).
  if (job.sha1) {
    std::string actual = sha.hex_digest();
    if (!text::iequals_ascii(actual, *job.sha1)) {
      throw Error("sha1 mismatch (" + actual + " != " + *job.sha1 + ")");
    }
  }
  if (job.size && received != *job.size) {
    throw Error(fmt::format("size mismatch ({} != {})", received, *job.size));
  }
  if (!job.size) part.sync();
  part.commit();
}

// Every candidate URL with its attempts; the last error when all were given up. A 404 moves on
// to the next address at once; any other failure is retried.
std::optional<Error> try_candidates(const DownloadJob& job, const Task* managed) {
  std::vector<const std::string*> candidates{&job.url};
  for (const auto& m : job.mirrors) candidates.push_back(&m);
  std::optional<Error> last;
  for (const std::string* url : candidates) {
    for (int made = 0; made < kAttemptsPerUrl; ++made) {
      if (made > 0) wait_for(kRetryStep * made);
      if (managed) managed->check_cancelled();
      bool not_found = false;
      try {
        attempt(job, *url, managed);
        return std::nullopt;
      } catch (const TaskCancelled&) {
        throw;
      } catch (const StatusError& e) {
        last = Error(static_cast<const Error&>(e));
        not_found = e.status() == 404;
      } catch (...) {
        last = current_error();
      }
      if (not_found) break;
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
  if (!is_present(job)) {
    DestinationHold hold(job.dest);
    if (!is_present(job)) {  // another writer may have put it in place meanwhile
      auto last = try_candidates(job, &task);
      if (last) throw Error("download " + job.url, *last);
      return;
    }
  }
  task.add_bytes_done(length_or_zero(job.dest));
}

// Runs `run` for every job on min(limit, n, kTransfersPerCpu per usable CPU) threads, taking jobs
// in list order; `ended` is called after each job with its outcome. Returns the failure that
// completed first.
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
  const size_t width =
      std::max<size_t>(1, std::min({limit, jobs.size(), kTransfersPerCpu * size_t(usable_cpus())}));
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

void download_file(const DownloadJob& job) {
  if (is_present(job)) return;
  DestinationHold hold(job.dest);
  if (is_present(job)) return;  // another writer put it in place meanwhile
  auto last = try_candidates(job, nullptr);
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

void set_destination_wait_hook_for_tests(std::function<void(const std::filesystem::path&)> hook) {
  Destinations& d = destinations();
  std::lock_guard lock(d.mu);
  d.wait_hook = std::move(hook);
}

}  // namespace cv::net
