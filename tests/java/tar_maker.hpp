/*
 * Turns a list of entries into the bytes of a gzip-compressed tar, held in a string and never
 * written to disk. The tar_* helpers fill a TarEntry with the mode usual for its kind, and
 * make_tar_gz feeds the entries to libarchive in list order, so a caller decides whether a link
 * comes before or after its target.
 */
#pragma once
// Builds small gzip-compressed tar archives in memory for the runtime tests.
#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace cv::test {

struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
  std::string name;
  std::string data;  // file contents, or the link target
  unsigned mode = 0644;
};

inline TarEntry tar_file(std::string name, std::string data, unsigned mode = 0644) {
  return {TarEntry::File, std::move(name), std::move(data), mode};
}
inline TarEntry tar_dir(std::string name, unsigned mode = 0755) {
  return {TarEntry::Dir, std::move(name), "", mode};
}
inline TarEntry tar_symlink(std::string name, std::string to) {
  return {TarEntry::Symlink, std::move(name), std::move(to), 0777};
}
inline TarEntry tar_hardlink(std::string name, std::string to) {
  return {TarEntry::Hardlink, std::move(name), std::move(to), 0644};
}

// libarchive pushes its compressed output through the callback into `out`. The string is complete
// only after archive_write_close, which flushes the remaining gzip data and the trailer.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  auto writer = [](archive*, void* ctx, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(buf), n);
    // Returning the full count tells libarchive that the whole block was taken.
    return la_ssize_t(n);
  };
  if (archive_write_open(a, &out, nullptr, writer, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("tar open");
  for (const auto& t : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_perm(e, t.mode);
    switch (t.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(e, AE_IFREG);
        // The size must be known before the header is written, because a tar header precedes its
        // data and states the length.
        archive_entry_set_size(e, la_int64_t(t.data.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.data.c_str());
        break;
      case TarEntry::Hardlink:
        // A hard link is a regular file entry with a link target. It gets no size and no data, as
        // its contents belong to the target.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.data.c_str());
        break;
    }
    archive_write_header(a, e);
    if (t.kind == TarEntry::File) archive_write_data(a, t.data.data(), t.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace cv::test
