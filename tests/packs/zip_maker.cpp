/*
 * Writes the entries in order into a zip that replaces any file at the path. libzip reads the
 * bytes only in zip_close, so `entries` must stay unchanged until then.
 */
#include "zip_maker.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>

namespace cv::test {

void make_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t at = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    if (at < 0) {
      // The archive owns the source only once the add succeeds, so a failed add must free it here.
      zip_source_free(src);
      zip_discard(z);
      throw std::runtime_error("zip_file_add failed for " + e.name);
    }
    const zip_uint32_t mode = e.link ? (S_IFLNK | 0777) : (S_IFREG | 0644);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(at), 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace cv::test
