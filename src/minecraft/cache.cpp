#include "minecraft/cache.hpp"

#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "net/http.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "settings/data_folder.hpp"

namespace cv::minecraft {

namespace {

// Whole seconds since the file was last written, or nothing when that cannot be told or the
// time lies in the future.
std::optional<int64_t> age_secs(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  auto mtime =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  auto now = wall_now();
  if (mtime > now) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count();
}

std::optional<Json> try_read(const std::filesystem::path& file) {
  try {
    return read_json(file);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

Json cached_get_json(const std::string& url, const std::filesystem::path& cache_file, int64_t max_age_secs) {
  if (auto age = age_secs(cache_file); age && *age < max_age_secs) {
    if (auto cached = try_read(cache_file)) return std::move(*cached);
  }
  Json fetched;
  try {
    fetched = net::get_json(url);
  } catch (...) {
    Error fetch_error = current_error();
    if (auto stale = try_read(cache_file)) return std::move(*stale);
    throw fetch_error;
  }
  // A cache: during a data-folder move the answer is given without keeping it.
  if (DataFolderUse use(std::nothrow); use.held()) write_json(cache_file, fetched);
  return fetched;
}

}  // namespace cv::minecraft
