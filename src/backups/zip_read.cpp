#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

#include "backups/files.hpp"
#include "backups/planned_tree.hpp"
#include "backups/zip.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/test_seam.hpp"
#include "platform/text.hpp"

namespace cv::backups {

namespace sfs = std::filesystem;

using detail::EntryKind;
using detail::PlannedTree;
using detail::refuse;

namespace {

std::string reader_error(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }
uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

void read_at(int fd, unsigned char* buf, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw os_error(errno);
    if (r == 0) throw Error("not a zip archive (truncated)");
    got += size_t(r);
  }
}

// The names exactly as the central directory stores them. libzip hands names out as C strings
// with any NUL turned into a space, which would hide a name built to be cut short elsewhere.
std::vector<std::string> raw_names(const sfs::path& archive, uint64_t max_entries,
                                   uint64_t* file_bytes = nullptr) {
  Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw os_error(errno);
  const uint64_t size = uint64_t(st.st_size);
  if (file_bytes) *file_bytes = size;
  const size_t tail_len = size_t(std::min<uint64_t>(size, 22 + 65535));
  std::vector<unsigned char> tail(tail_len);
  read_at(fd.get(), tail.data(), tail_len, size - tail_len);
  size_t end = std::string::npos;
  for (size_t i = tail_len >= 22 ? tail_len - 22 + 1 : 0; i-- > 0;) {
    if (tail[i] == 'P' && tail[i + 1] == 'K' && tail[i + 2] == 5 && tail[i + 3] == 6) {
      end = i;
      break;
    }
  }
  if (end == std::string::npos) throw Error("not a zip archive");
  uint64_t count = le16(&tail[end + 10]);
  uint64_t cd_size = le32(&tail[end + 12]);
  uint64_t cd_offset = le32(&tail[end + 16]);
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    const uint64_t end_at = size - tail_len + end;
    if (end_at < 20) throw Error("not a zip archive");
    unsigned char loc[20];
    read_at(fd.get(), loc, sizeof loc, end_at - 20);
    if (le32(loc) != 0x07064b50) throw Error("not a zip archive");
    unsigned char rec[56];
    read_at(fd.get(), rec, sizeof rec, le64(loc + 8));
    if (le32(rec) != 0x06064b50) throw Error("not a zip archive");
    count = le64(rec + 32);
    cd_size = le64(rec + 40);
    cd_offset = le64(rec + 48);
  }
  if (count > max_entries) throw Error(fmt::format("the archive holds more than {} entries", max_entries));
  if (cd_offset > size || cd_size > size - cd_offset) throw Error("not a zip archive");
  // Every record takes at least 46 bytes of the directory: a larger count is a lie, and room
  // for it is never reserved.
  if (count > cd_size / 46) throw Error("not a zip archive (central directory)");
  std::vector<unsigned char> cd(static_cast<size_t>(cd_size));
  if (!cd.empty()) read_at(fd.get(), cd.data(), cd.size(), cd_offset);
  std::vector<std::string> names;
  names.reserve(size_t(count));
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > cd.size() || le32(&cd[at]) != 0x02014b50)
      throw Error("not a zip archive (central directory)");
    const size_t nlen = le16(&cd[at + 28]), xlen = le16(&cd[at + 30]), clen = le16(&cd[at + 32]);
    if (at + 46 + nlen > cd.size()) throw Error("not a zip archive (central directory)");
    names.emplace_back(reinterpret_cast<const char*>(&cd[at + 46]), nlen);
    at += 46 + nlen + xlen + clen;
  }
  return names;
}

struct Archive {
  zip_t* za = nullptr;
  explicit Archive(const sfs::path& path) {
    int err = 0;
    za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) {
      zip_error_t e;
      zip_error_init_with_code(&e, err);
      std::string text = zip_error_strerror(&e);
      zip_error_fini(&e);
      throw Error(text);
    }
  }
  ~Archive() {
    if (za) zip_discard(za);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
};

EntryKind entry_kind(zip_t* za, zip_uint64_t i, const std::string& name) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
    const mode_t mode = mode_t(attr >> 16);
    if (S_ISLNK(mode)) return EntryKind::Link;
    if (S_ISDIR(mode)) return EntryKind::Folder;
  }
  return !name.empty() && name.back() == '/' ? EntryKind::Folder : EntryKind::File;
}

// The folder components of an entry name, as views into it, into `out`; refuses names that could
// leave the target folder and names longer or deeper than the limits allow.
void safe_components(const std::string& name, const ExtractLimits& limits,
                     std::vector<std::string_view>& out) {
  if (name.find('\0') != std::string::npos) refuse(name, "NUL byte in its name");
  if (name.find('\\') != std::string::npos) refuse(name, "backslash in its name");
  if (!name.empty() && name.front() == '/') refuse(name, "absolute name");
  if (name.size() > limits.max_name_bytes)
    refuse(name, fmt::format("its name is longer than {} bytes", limits.max_name_bytes));
  out.clear();
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    const std::string_view part = std::string_view(name).substr(start, slash - start);
    if (part == "..") refuse(name, "it leads out of the folder");
    if (!part.empty() && part != ".") out.push_back(part);
    start = slash + 1;
  }
  if (out.size() > limits.max_depth)
    refuse(name, fmt::format("it lies deeper than {} levels", limits.max_depth));
}

std::string read_entry_small(zip_t* za, zip_uint64_t i, size_t cap) {
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(za, i, 0), zip_fclose);
  if (!f) throw Error(reader_error(za));
  std::string out;
  char buf[1024];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) throw Error(zip_error_strerror(zip_file_get_error(f.get())));
    if (n == 0) return out;
    out.append(buf, size_t(n));
    if (out.size() > cap) throw Error("link entry too long");
  }
}

// Opens (creating as needed) the folder `comps[0..n)` below `root`, never passing through a link.
Fd open_folder(int root, const std::vector<std::string_view>& comps, size_t n, const std::string& name) {
  Fd cur(::dup(root));
  if (cur.get() < 0) throw os_error(errno);
  for (size_t k = 0; k < n; ++k) {
    const std::string part(comps[k]);
    if (::mkdirat(cur.get(), part.c_str(), 0777) != 0 && errno != EEXIST) throw os_error(errno);
    Fd next(::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ELOOP || errno == ENOTDIR) refuse(name, "it passes through a link or a file");
      throw os_error(errno);
    }
    cur = std::move(next);
  }
  return cur;
}

void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw os_error(errno);
    data += w;
    n -= size_t(w);
  }
}

}  // namespace

ExtractLimits outside_archive_limits() {
  ExtractLimits limits;
  limits.max_name_bytes = 1024;
  limits.max_depth = 64;
  limits.max_ratio = 100;
  return limits;
}

std::vector<std::string> zip_entry_names(const sfs::path& archive) { return raw_names(archive, UINT64_MAX); }

bool zip_holds_links(const sfs::path& archive) {
  const Archive a(archive);
  const zip_int64_t count = zip_get_num_entries(a.za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(a.za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (entry_kind(a.za, zip_uint64_t(i), name ? name : "") == EntryKind::Link) return true;
  }
  return false;
}

ExtractTotals extract_zip(const sfs::path& archive, const sfs::path& folder, const ExtractLimits& limits,
                          const sfs::path& links_judged_in) {
  uint64_t archive_bytes = 0;
  const std::vector<std::string> names = raw_names(archive, limits.max_entries, &archive_bytes);
  Archive a(archive);
  const zip_int64_t count = zip_get_num_entries(a.za, 0);
  if (count < 0 || uint64_t(count) != names.size()) throw Error("not a zip archive (entry count differs)");

  // Everything is checked before the first byte is written: a hostile archive leaves no trace.
  // The components of a name are taken again where needed rather than kept for every entry: a
  // deep name holds thousands of them.
  std::vector<std::string_view> comps;
  struct Plan {
    EntryKind kind;
    std::string link;
    uint64_t size = 0;  // inflated, as the archive declares it
  };
  std::vector<Plan> plan(names.size());
  PlannedTree tree(limits);
  const auto too_many = [&] {
    return Error(fmt::format("the archive holds more than {} entries", limits.max_entries));
  };
  const auto too_big = [&] {
    return Error(fmt::format("the archive inflates to more than {} bytes", limits.max_total_bytes));
  };
  uint64_t total = 0;
  // Compressed bytes of the entries so far, never more than the file holds: entries may share
  // their data, and what they share was paid for once.
  uint64_t packed_total = 0;
  uint64_t links = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    Plan& p = plan[i];
    safe_components(names[i], limits, comps);
    p.kind = entry_kind(a.za, i, names[i]);
    if (comps.empty()) continue;  // "./" and the like name the folder itself
    if (p.kind == EntryKind::Link) {
      p.link = read_entry_small(a.za, i, 4096);
      ++links;
    } else if (p.kind == EntryKind::File) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(a.za, i, 0, &st) != 0) throw Error(reader_error(a.za));
      p.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
      // Real contents (jars, pictures, sounds, worlds) stay far below this ratio; a zip bomb
      // with an honest header declares its size and is stopped here, before anything is written.
      const uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
      if (limits.max_ratio && p.size > limits.ratio_free_bytes &&
          p.size > static_cast<unsigned __int128>(packed) * limits.max_ratio)
        refuse(names[i], fmt::format("it inflates {} bytes to {}, more than {} times (a zip bomb)", packed,
                                     p.size, limits.max_ratio));
      total += p.size;
      if (total > limits.max_total_bytes) throw too_big();
      // Many entries, each small enough to pass alone, make a bomb together: the archive so far
      // is held to the same ratio, so nothing past that point is ever written.
      packed_total = std::min(packed_total + packed, archive_bytes);
      if (limits.max_ratio && total > limits.ratio_free_bytes &&
          total > static_cast<unsigned __int128>(packed_total) * limits.max_ratio)
        refuse(names[i],
               fmt::format("the archive up to it inflates {} bytes to {}, more than {} times (a zip bomb)",
                           packed_total, total, limits.max_ratio));
    }
    tree.add(names[i], comps, p.kind, p.link);
    if (tree.size() > limits.max_entries) throw too_many();
  }
  // A folder takes a block of its own: an archive of nothing but folders fills a disk too.
  constexpr uint64_t kFolderBytes = 4096;
  total += tree.folders() * kFolderBytes;
  if (total > limits.max_total_bytes) throw too_big();
  {
    const sfs::path& judged = links_judged_in.empty() ? folder : links_judged_in;
    const Fd existing(::open(judged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    tree.check_links(existing.get());
  }
  // Room on the file system of `place` for `bytes`; `note` says where they go when not only there.
  const auto need_room = [&](const sfs::path& place, uint64_t bytes, const std::string& note) {
    const auto free = limits.free_space ? limits.free_space(place) : fs::free_space_bytes(place);
    if (free && (*free < limits.keep_free_bytes || bytes > *free - limits.keep_free_bytes))
      throw Error(
          fmt::format("not enough free space{}: the archive inflates to {} bytes, {} are free "
                      "and {} must stay free",
                      note, total, *free, limits.keep_free_bytes));
  };
  // Two subvolumes of one btrfs are judged as two file systems (the last branch): each is checked
  // for one copy while both draw on one pool, so where only one fits, the later copy is the one
  // that fails, for want of room, once it has filled the disk.
  if (limits.copied_into.empty()) {
    need_room(folder, total, "");
  } else if (fs::same_file_system(folder, limits.copied_into)) {
    need_room(folder, total > UINT64_MAX / 2 ? UINT64_MAX : 2 * total, " for two copies");
  } else {
    need_room(folder, total, "");
    need_room(limits.copied_into, total, " in " + limits.copied_into.string());
  }

  fs::create_dirs(folder);
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) throw os_error(errno);
  uint64_t written = 0;
  std::vector<char> buf(64 * 1024);
  // Links made so far are taken back when the extraction stops part-way: each was judged against
  // the whole archive's tree, and with part of it missing one could lead elsewhere once the
  // missing places are made.
  std::vector<std::string> links_made;
  try {
    for (size_t i = 0; i < plan.size(); ++i) {
      const Plan& p = plan[i];
      safe_components(names[i], limits, comps);
      if (comps.empty()) continue;
      if (p.kind == EntryKind::Folder) {
        open_folder(root.get(), comps, comps.size(), names[i]);
        continue;
      }
      Fd dir = open_folder(root.get(), comps, comps.size() - 1, names[i]);
      const std::string leaf_name(comps.back());
      const char* leaf = leaf_name.c_str();
      if (p.kind == EntryKind::Link) {
        struct stat st {};
        if (::fstatat(dir.get(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
          ::unlinkat(dir.get(), leaf, 0);
        if (::symlinkat(p.link.c_str(), dir.get(), leaf) != 0) throw os_error(errno);
        std::string made(comps.front());
        for (size_t k = 1; k < comps.size(); ++k) (made += '/') += comps[k];
        links_made.push_back(std::move(made));
        continue;
      }
      Fd out(::openat(dir.get(), leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (out.get() < 0 && errno == ELOOP) {
        // A link stands where the file goes: it is replaced, never written through.
        if (::unlinkat(dir.get(), leaf, 0) != 0) throw os_error(errno);
        out = Fd(::openat(dir.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      }
      if (out.get() < 0) throw os_error(errno);
      std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(a.za, i, 0), zip_fclose);
      if (!f) throw Error(reader_error(a.za));
      uint64_t entry_bytes = 0;
      for (;;) {
        const zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
        if (n < 0) throw Error(zip_error_strerror(zip_file_get_error(f.get())));
        if (n == 0) break;
        // The free-space check trusted the declared size: an entry that inflates past it is a
        // corrupt archive, stopped before the excess is written.
        entry_bytes += uint64_t(n);
        if (entry_bytes > p.size)
          throw Error(fmt::format("corrupt archive: entry \"{}\" inflates past its declared {} bytes",
                                  text::to_valid_utf8(names[i]), p.size));
        written += uint64_t(n);
        // The sizes the directory declares may lie; the bytes actually inflated count.
        if (written > limits.max_total_bytes) throw too_big();
        write_all(out.get(), buf.data(), size_t(n));
      }
      // Asks the disk to take the file now, without waiting for it: the one sync before the tree is
      // published then finds most of it written.
      if (limits.start_writeback) ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
      if (::close(out.release()) != 0) throw os_error(errno);
      test_pause_point("extracted-file");
    }
  } catch (...) {
    for (const std::string& made : links_made) {
      struct stat st {};
      if (::fstatat(root.get(), made.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        ::unlinkat(root.get(), made.c_str(), 0);
    }
    throw;
  }
  return {.bytes = total, .entries = tree.size(), .packed_bytes = packed_total, .links = links};
}

std::function<void(const CopyCount&)> added_to_extraction(const ExtractLimits& limits,
                                                          const ExtractTotals& extracted,
                                                          const sfs::path& written_in) {
  // The extracted tree is renamed into place, or copied where it lies on another mount.
  const uint64_t moved_bytes = limits.copied_into.empty() ? 0 : extracted.bytes;
  const std::optional<uint64_t> room =
      limits.free_space ? limits.free_space(written_in) : fs::free_space_bytes(written_in);
  return [limits, extracted, moved_bytes, room, written_in](const CopyCount& added) {
    const auto sum = [](uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; };
    const uint64_t total = sum(extracted.bytes, added.bytes);
    if (added.name_bytes > limits.max_name_bytes)
      throw Error(fmt::format("with the copies its links make the archive holds a name longer than {} bytes",
                              limits.max_name_bytes));
    if (added.levels > limits.max_depth)
      throw Error(fmt::format("with the copies its links make the archive holds a name deeper than {} levels",
                              limits.max_depth));
    if (sum(extracted.entries, added.entries) > limits.max_entries)
      throw Error(fmt::format("with the copies its links make the archive holds more than {} entries",
                              limits.max_entries));
    if (total > limits.max_total_bytes)
      throw Error(fmt::format("with the copies its links make the archive comes to more than {} bytes",
                              limits.max_total_bytes));
    if (limits.max_ratio && total > limits.ratio_free_bytes &&
        total > static_cast<unsigned __int128>(extracted.packed_bytes) * limits.max_ratio)
      throw Error(fmt::format(
          "with the copies its links make the archive inflates {} bytes to {}, more than {} times",
          extracted.packed_bytes, total, limits.max_ratio));
    const uint64_t need = sum(moved_bytes, added.bytes);
    if (room && (*room < limits.keep_free_bytes || need > *room - limits.keep_free_bytes))
      throw Error(
          fmt::format("not enough free space in {}: with the copies its links make {} bytes go there, {} "
                      "are free and {} must stay free",
                      written_in.string(), need, *room, limits.keep_free_bytes));
  };
}

}  // namespace cv::backups
