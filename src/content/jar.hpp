#pragma once
// Read access to one zip archive (a mod jar, a pack): its entry names and single entries by exact
// name. Only the central directory and the entries asked for are read. Entry names are taken as
// stored (no code-page guessing).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::content {

class Jar {
 public:
  // The archive, or nothing when the file cannot be opened or is not a readable zip archive.
  static std::optional<Jar> open(const std::filesystem::path& path);
  ~Jar();
  Jar(Jar&&) noexcept;
  Jar& operator=(Jar&&) noexcept;

  // How many archives open() has opened in this process (benchmarks count the work of a call).
  static uint64_t opened_count();

  // Every entry name, in the archive's order.
  std::vector<std::string> names() const;
  bool has(std::string_view name) const;
  // The entry's bytes; nothing when there is no such entry, it cannot be read, or it would be
  // larger than `max_bytes` once inflated.
  std::optional<std::string> read(std::string_view name, uint64_t max_bytes = kDefaultLimit) const;

  // Metadata entries are a few kilobytes; a larger one is not worth holding in memory.
  static constexpr uint64_t kDefaultLimit = 4u << 20;

 private:
  struct Impl;
  explicit Jar(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::content
