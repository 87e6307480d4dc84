// A jar written with libzip for the mod benchmarks: entries deflated or stored, and the filler
// every mod-shaped jar carries (small half-compressible classes, one stored blob).
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.hpp"

namespace cv::bench {

class JarWriter {
 public:
  explicit JarWriter(const std::filesystem::path& path) {
    int err = 0;
    z_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z_) std::abort();
  }
  JarWriter(const JarWriter&) = delete;
  JarWriter& operator=(const JarWriter&) = delete;
  ~JarWriter() { close(); }

  void add(const std::string& name, std::string data, bool store = false) {
    keep_.push_back(std::move(data));  // libzip reads the buffers when it closes the archive
    zip_source_t* src = zip_source_buffer(z_, keep_.back().data(), keep_.back().size(), 0);
    const zip_int64_t idx = zip_file_add(z_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) std::abort();
    if (store) zip_set_file_compression(z_, zip_uint64_t(idx), ZIP_CM_STORE, 0);
  }

  // `count` class entries of 200-800 bytes under the mod's package; returns about the bytes
  // they take once deflated (half of each is noise).
  uint64_t add_classes(const std::string& id, int count, Rng& rng) {
    uint64_t packed = 0;
    for (int i = 0; i < count; ++i) {
      std::string cls(200 + rng.next() % 600, '\0');
      for (size_t k = 0; k + 8 <= cls.size(); k += 8) {
        const uint64_t v = rng.next() & 0x0f0f0f0f0f0f0f0full;  // half-compressible, like bytecode
        std::memcpy(&cls[k], &v, 8);
      }
      packed += cls.size() / 2;
      add("net/example/" + id + "/c" + std::to_string(i / 100) + "/Class" + std::to_string(i) + ".class",
          std::move(cls));
    }
    return packed;
  }

  // One stored, incompressible asset of `bytes`.
  void add_blob(const std::string& id, uint64_t bytes, Rng& rng) {
    std::string blob(bytes, '\0');
    rng.fill(blob);
    add("assets/" + id + "/textures/atlas.bin", std::move(blob), true);
  }

  void close() {
    if (!z_) return;
    if (zip_close(z_) != 0) std::abort();
    z_ = nullptr;
  }

 private:
  zip_t* z_ = nullptr;
  std::vector<std::string> keep_;
};

}  // namespace cv::bench
