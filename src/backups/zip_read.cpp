#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "backups/files.hpp"
#include "backups/zip.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv::backups {

namespace sfs = std::filesystem;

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
std::vector<std::string> raw_names(const sfs::path& archive, uint64_t max_entries) {
  Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw os_error(errno);
  const uint64_t size = uint64_t(st.st_size);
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

enum class EntryKind { File, Folder, Link };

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

[[noreturn]] void refuse(std::string_view name, std::string_view why) {
  // A name built to be huge is named by its start.
  constexpr size_t kShown = 256;
  const std::string shown =
      name.size() > kShown ? std::string(name.substr(0, kShown)) + "…" : std::string(name);
  throw Error(fmt::format("unsafe archive entry \"{}\": {}", text::to_valid_utf8(shown), why));
}

// The folder components of an entry name; refuses names that could leave the target folder and
// names longer or deeper than the limits allow.
std::vector<std::string> safe_components(const std::string& name, const ExtractLimits& limits) {
  if (name.find('\0') != std::string::npos) refuse(name, "NUL byte in its name");
  if (name.find('\\') != std::string::npos) refuse(name, "backslash in its name");
  if (!name.empty() && name.front() == '/') refuse(name, "absolute name");
  if (name.size() > limits.max_name_bytes)
    refuse(name, fmt::format("its name is longer than {} bytes", limits.max_name_bytes));
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    const std::string part = name.substr(start, slash - start);
    if (part == "..") refuse(name, "it leads out of the folder");
    if (!part.empty() && part != ".") out.push_back(part);
    start = slash + 1;
  }
  if (out.size() > limits.max_depth)
    refuse(name, fmt::format("it lies deeper than {} levels", limits.max_depth));
  return out;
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

std::vector<std::string> split_target(const std::string& target) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    if (slash == std::string::npos) slash = target.size();
    out.push_back(target.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// The tree the archive leaves behind, as its entries will build it: a link judged alone may stay
// inside while a chain of links (one pointing at "..", the next passing through it) leads out, so
// every link is resolved against the whole tree, through the links it meets, those of the archive
// and those already standing in the target folder.
class PlannedTree {
 public:
  explicit PlannedTree(const ExtractLimits& limits) : limits_(limits) {}

  // Records an entry in archive order; refuses one the extraction could not place (a folder
  // through a link or a file, a file or link where a folder stands).
  void add(const std::string& name, const std::vector<std::string>& comps, EntryKind kind,
           const std::string& link) {
    std::string key;
    for (size_t k = 0; k < comps.size(); ++k) {
      if (k) {
        auto [it, fresh] = nodes_.try_emplace(key, Node{EntryKind::Folder, {}});
        if (!fresh && it->second.kind != EntryKind::Folder)
          refuse(name, "it passes through a link or a file");
        folders_ += fresh;
        key += '/';
      }
      key += comps[k];
    }
    auto it = nodes_.find(key);
    if (it != nodes_.end() && (it->second.kind == EntryKind::Folder) != (kind == EntryKind::Folder))
      refuse(name,
             kind == EntryKind::Folder ? "it passes through a link or a file" : "a folder stands there");
    folders_ += it == nodes_.end() && kind == EntryKind::Folder;
    nodes_[key] = Node{kind, link};
    // Judged at once against the tree so far, so that a link out is named as such even when a
    // later entry passes through it; the whole tree is judged again at the end.
    if (kind == EntryKind::Link) check_link(key, link, -1);
  }

  // Entries and the folders they imply, each counted once.
  uint64_t size() const { return nodes_.size(); }
  uint64_t folders() const { return folders_; }

  // Refuses the archive when a link in it, followed through every link on its way, leads out.
  // `target` is the target folder when it exists (-1 otherwise): the links standing in it that
  // the archive leaves in place are followed too.
  void check_links(int target) {
    for (const auto& [key, node] : nodes_)
      if (node.kind == EntryKind::Link) check_link(key, node.link, target);
  }

 private:
  struct Node {
    EntryKind kind;
    std::string link;
  };
  // A place in the tree as "a/b/c", with where each component starts, to step up cheaply, and
  // the level from which on nothing stands in the target folder (none there, or below a file).
  struct Walk {
    static constexpr size_t kAll = SIZE_MAX;
    std::string path;
    std::vector<size_t> starts;
    size_t absent_from = kAll;
    bool empty() const { return starts.empty(); }
    size_t depth() const { return starts.size(); }
    void push(const std::string& part) {
      starts.push_back(path.size());
      if (!path.empty()) path += '/';
      path += part;
    }
    void pop() {
      path.resize(starts.back());
      starts.pop_back();
      if (depth() < absent_from) absent_from = kAll;
    }
  };
  // The kernel gives up after 40 links in one lookup; a deeper chain here is no pack's business.
  static constexpr int kMaxFollows = 40;

  // Counts path bytes looked at against the budget of the whole archive: every step, every
  // lookup and every target read costs what it touches, so no shape of links costs more.
  void look(size_t bytes, const std::string& name) {
    if (bytes > limits_.max_link_check_bytes - looked_) refuse(name, "its links are tangled past following");
    looked_ += bytes;
    if (limits_.link_check_bytes) *limits_.link_check_bytes = looked_;
  }

  void check_link(const std::string& key, const std::string& target, int disk) {
    look(key.size() + 1, key);
    Walk at;
    const size_t slash = key.rfind('/');
    if (slash != std::string::npos)
      for (const std::string& part : split_target(key.substr(0, slash))) at.push(part);
    int follows = 0;
    resolve(key, at, target, follows, disk);
  }

  void resolve(const std::string& name, Walk& at, const std::string& target, int& follows, int disk) {
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos ||
        target.find('\\') != std::string::npos)
      refuse(name, "link leading out of the folder");
    look(target.size(), name);
    for (const std::string& part : split_target(target)) {
      look(part.size() + 1, name);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (at.empty()) refuse(name, "link leading out of the folder");
        at.pop();
        continue;
      }
      at.push(part);
      const std::optional<std::string> link = link_at(name, at, disk);
      if (!link) continue;
      if (++follows > kMaxFollows) refuse(name, "its links are tangled past following");
      at.pop();
      resolve(name, at, *link, follows, disk);
    }
  }

  // The target of the link standing at `at` once the archive is extracted, if one does: the
  // archive's own entries decide where they stand, the target folder's entries elsewhere.
  std::optional<std::string> link_at(const std::string& name, Walk& at, int disk) {
    // No entry of the archive lies past the name limits: such a place is not looked up.
    if (at.path.size() <= limits_.max_name_bytes && at.depth() <= limits_.max_depth) {
      look(at.path.size(), name);
      const auto it = nodes_.find(at.path);
      if (it != nodes_.end() && it->second.kind == EntryKind::Link) return it->second.link;
      if (it != nodes_.end() && it->second.kind == EntryKind::File) {
        at.absent_from = std::min(at.absent_from, at.depth());  // nothing stands below a file
        return std::nullopt;
      }
    }
    if (disk < 0 || at.absent_from <= at.depth()) return std::nullopt;
    // Every level above is a folder of the target (links were followed, not entered), so the
    // relative path names what the kernel would reach.
    look(at.path.size(), name);
    struct stat st {};
    if (::fstatat(disk, at.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && errno != ENOTDIR)
        throw Error(fmt::format("check the link \"{}\"", text::to_valid_utf8(name)), os_error(errno));
      at.absent_from = at.depth();
      return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) {
      at.absent_from = at.depth();
      return std::nullopt;
    }
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(disk, at.path.c_str(), target.data(), target.size());
    if (n < 0) throw Error(fmt::format("check the link \"{}\"", text::to_valid_utf8(name)), os_error(errno));
    if (size_t(n) == target.size()) refuse(name, "its links are tangled past following");
    target.resize(size_t(n));
    return target;
  }

  const ExtractLimits& limits_;
  std::unordered_map<std::string, Node> nodes_;
  uint64_t folders_ = 0;
  uint64_t looked_ = 0;
};

// Opens (creating as needed) the folder `comps[0..n)` below `root`, never passing through a link.
Fd open_folder(int root, const std::vector<std::string>& comps, size_t n, const std::string& name) {
  Fd cur(::dup(root));
  if (cur.get() < 0) throw os_error(errno);
  for (size_t k = 0; k < n; ++k) {
    if (::mkdirat(cur.get(), comps[k].c_str(), 0777) != 0 && errno != EEXIST) throw os_error(errno);
    Fd next(::openat(cur.get(), comps[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

void extract_zip(const sfs::path& archive, const sfs::path& folder, const ExtractLimits& limits,
                 const sfs::path& links_judged_in) {
  const std::vector<std::string> names = raw_names(archive, limits.max_entries);
  Archive a(archive);
  const zip_int64_t count = zip_get_num_entries(a.za, 0);
  if (count < 0 || uint64_t(count) != names.size()) throw Error("not a zip archive (entry count differs)");

  // Everything is checked before the first byte is written: a hostile archive leaves no trace.
  struct Plan {
    std::vector<std::string> comps;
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
  for (size_t i = 0; i < names.size(); ++i) {
    Plan& p = plan[i];
    p.comps = safe_components(names[i], limits);
    p.kind = entry_kind(a.za, i, names[i]);
    if (p.comps.empty()) continue;  // "./" and the like name the folder itself
    if (p.kind == EntryKind::Link) {
      p.link = read_entry_small(a.za, i, 4096);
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
    }
    tree.add(names[i], p.comps, p.kind, p.link);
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
  const auto free = limits.free_space ? limits.free_space(folder) : fs::free_space_bytes(folder);
  if (free && (*free < limits.keep_free_bytes || total > *free - limits.keep_free_bytes))
    throw Error(
        fmt::format("not enough free space: the archive inflates to {} bytes, {} are free "
                    "and {} must stay free",
                    total, *free, limits.keep_free_bytes));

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
      if (p.comps.empty()) continue;
      if (p.kind == EntryKind::Folder) {
        open_folder(root.get(), p.comps, p.comps.size(), names[i]);
        continue;
      }
      Fd dir = open_folder(root.get(), p.comps, p.comps.size() - 1, names[i]);
      const char* leaf = p.comps.back().c_str();
      if (p.kind == EntryKind::Link) {
        struct stat st {};
        if (::fstatat(dir.get(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
          ::unlinkat(dir.get(), leaf, 0);
        if (::symlinkat(p.link.c_str(), dir.get(), leaf) != 0) throw os_error(errno);
        std::string made = p.comps.front();
        for (size_t k = 1; k < p.comps.size(); ++k) made += '/' + p.comps[k];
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
      if (::close(out.release()) != 0) throw os_error(errno);
    }
  } catch (...) {
    for (const std::string& made : links_made) {
      struct stat st {};
      if (::fstatat(root.get(), made.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        ::unlinkat(root.get(), made.c_str(), 0);
    }
    throw;
  }
}

}  // namespace cv::backups
