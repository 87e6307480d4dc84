#pragma once
// The shared downloader: one file from its URL and mirrors with retries, SHA-1 checks, a body
// streamed to a crash-safe temporary file of its own and bounded by the expected size, one
// writer per destination; lists of files with a bounded number of transfers at a time (the
// caller's limit, and no more than the CPUs this process may use keep busy).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/task.hpp"

namespace cv::net {

struct DownloadJob {
  std::string url;
  std::vector<std::string> mirrors;
  std::filesystem::path dest;
  std::optional<uint64_t> size;
  std::optional<std::string> sha1;  // hex, either case
};

// The destination exists with the expected size (or, without one, is not empty).
bool is_present(const DownloadJob& job);

// Throws cv::Error "download {url}: {last error}".
void download_file(const DownloadJob& job);
// At most `limit` transfers at once; `progress` events of `task` counting files. Throws the first
// failure.
void download_many(std::vector<DownloadJob> jobs, size_t limit, const Task& task, const std::string& label);

enum class CountBy { Files, Bytes };
// The modpack installers' form, 16 at a time. Files: `progress` events with the modpack label.
// Bytes (an entry of the download registry): no events; the bytes go to the task's counters
// (never reset here), and the task's pause and cancel are honoured between pieces; a cancelled
// list fails with TaskCancelled.
void download_files(std::vector<DownloadJob> jobs, const Task& task, CountBy count = CountBy::Files);

// Test seam: called when a download finds another writer at work on its destination, once
// before it waits for it. An empty function removes it.
void set_destination_wait_hook_for_tests(std::function<void(const std::filesystem::path&)> hook);

}  // namespace cv::net
