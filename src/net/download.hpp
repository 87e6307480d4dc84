#pragma once
// The shared downloader: one file from its URL and mirrors with retries, SHA-1 checks and a
// crash-safe temporary file; lists of files with a fixed number of transfers at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::net {

struct DownloadJob {
  std::string url;
  std::vector<std::string> mirrors;
  std::filesystem::path dest;
  std::optional<uint64_t> size;
  std::optional<std::string> sha1;  // hex, either case
};

// Shared with one entry of the download registry: byte counters and 0 running / 1 paused / 2 canceled.
struct DownloadControl {
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
  std::atomic<uint8_t> state{0};
};

// The destination exists with the expected size (or, without one, is not empty).
bool is_present(const DownloadJob& job);
// Unique per destination: "<file name>.part".
std::filesystem::path temp_path_for(const std::filesystem::path& dest);

// Throws cv::Error "download {url}: {last error}".
void download_file(const DownloadJob& job);
// At most `limit` transfers at once; `progress` events counting files. Throws the first failure.
void download_many(std::vector<DownloadJob> jobs, size_t limit, const std::string& task,
                   const std::string& label);
// The modpack installers' form: limit 16 and the modpack label, or, with a control, byte
// counting into it with pause and cancel.
void download_files(std::vector<DownloadJob> jobs, const std::string& task,
                    std::shared_ptr<DownloadControl> control = nullptr);

// Test seam: how the downloader waits between attempts and while paused (default: sleeps).
void set_download_sleeper(std::function<void(std::chrono::milliseconds)> sleeper);

}  // namespace cv::net
