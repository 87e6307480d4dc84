// The least any reader of mod metadata must do for one jar: open it, find fabric.mod.json and
// read it. The floor the content and compatibility benchmarks compare against.
#pragma once

#include <zip.h>

#include <cstdlib>
#include <filesystem>

namespace cv::bench {

inline size_t floor_read(const std::filesystem::path& jar) {
  int err = 0;
  zip_t* z = zip_open(jar.c_str(), ZIP_RDONLY, &err);
  if (!z) std::abort();
  const zip_int64_t idx = zip_name_locate(z, "fabric.mod.json", ZIP_FL_ENC_RAW);
  zip_file_t* f = zip_fopen_index(z, zip_uint64_t(idx), 0);
  char buf[4096];
  size_t total = 0;
  for (zip_int64_t r; (r = zip_fread(f, buf, sizeof buf)) > 0;) total += size_t(r);
  zip_fclose(f);
  zip_discard(z);
  return total;
}

}  // namespace cv::bench
