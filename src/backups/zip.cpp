/*
 * Writes, lists and extracts zip archives with libzip and copies folder trees, reporting failures
 * by throwing. zip_dir walks each source with add_path and registers files through add_file;
 * libzip reads their contents only in zip_close, through file_source_cb, and the finished part
 * file is then renamed over the destination. extract_zip works in two passes: it pairs the raw
 * names from the central directory with libzip's entries by index and checks them into a plan,
 * then carries out that plan relative to open folder descriptors. copy_dir_recursive hands the
 * work to copy_tree, which, like add_path, keeps a stack of the folders it is inside to stop at
 * link cycles.
 */
#include "backups/zip.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv::backups {

namespace sfs = std::filesystem;

namespace {

constexpr const char* kLog = "corvane_client_lib::packs";

// Owns one descriptor, with -1 for none. A move leaves -1 behind in its source, so a descriptor is
// closed by one owner only.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
};

// Device and inode together identify a folder whatever path led to it, so a folder reached again
// through a link compares equal.
struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

// Entry names of a folder, without "." and "..", in the order the file system gives them.
std::vector<std::string> list_names(const sfs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw Error("list " + dir.string(), os_error(errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  // Saved before closedir, which may overwrite errno.
  const int err = errno;
  ::closedir(d);
  if (err) throw Error("list " + dir.string(), os_error(err));
  return names;
}

// The real place of a path, links resolved; none when it cannot be resolved (a broken link).
std::optional<sfs::path> real_path(const sfs::path& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return sfs::path(buf);
}

// --- writing -------------------------------------------------------------------------------------

// DOS date of 1980-01-01 (day 1, month 1, year 0) and time 00:00:00.
constexpr zip_uint16_t kDosDate = (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
constexpr uint64_t kLargest = 0xFFFFFFFFull;  // without zip64 entries no file may be larger

// Looks at the last extension only, in lower case: "r.0.0.MCA" gives "mca" and is stored. "README"
// has no dot and ".png" has it at position 0, so both count as having no extension and get
// deflated.
bool stored_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = text::to_lower(file_name.substr(dot + 1));
  static constexpr std::string_view kStored[] = {"jar", "zip", "png", "jpg", "ogg", "mp4", "mca", "gz"};
  return std::find(std::begin(kStored), std::end(kStored), ext) != std::end(kStored);
}

// One file as a libzip source: opened only while libzip copies it, read in chunks, so neither
// the descriptors nor the memory grow with the number or size of the files.
struct FileSource {
  sfs::path path;
  // The size seen during the walk; it is what libzip is told for ZIP_SOURCE_STAT, before the file
  // is opened.
  uint64_t size = 0;
  // Holds a descriptor only between ZIP_SOURCE_OPEN and ZIP_SOURCE_CLOSE, and is -1 otherwise.
  int fd = -1;
  // The last failure, kept here because the callback can only return -1; libzip fetches the
  // details with ZIP_SOURCE_ERROR.
  zip_error_t error{};
};

// Answers libzip's commands for one FileSource. A failing command fills s->error before it returns
// -1, and that text later reaches the caller through archive_error when zip_close fails.
zip_int64_t file_source_cb(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FileSource*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      // The walk resolved links already; a link that appeared since is not followed, and a pipe
      // or device never blocks the writer.
      s->fd = ::open(s->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (s->fd < 0) {
        zip_error_set(&s->error, ZIP_ER_OPEN, errno);
        return -1;
      }
      struct stat st {};
      if (::fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        zip_error_set(&s->error, ZIP_ER_OPEN, S_ISREG(st.st_mode) ? errno : EINVAL);
        ::close(std::exchange(s->fd, -1));
        return -1;
      }
      return 0;
    }
    case ZIP_SOURCE_READ: {
      for (;;) {
        const ssize_t n = ::read(s->fd, data, len);
        // Zero is passed on too and means the end of the file; a short read is fine, since libzip
        // asks again.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        zip_error_set(&s->error, ZIP_ER_READ, errno);
        return -1;
      }
    }
    case ZIP_SOURCE_CLOSE:
      if (s->fd >= 0) ::close(std::exchange(s->fd, -1));
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    // The last command a source gets. From zip_source_function_create on, this is the place where
    // the FileSource is deleted, so no other code may delete it after that.
    case ZIP_SOURCE_FREE:
      if (s->fd >= 0) ::close(s->fd);
      zip_error_fini(&s->error);
      delete s;
      return 0;
    // Seeking is not among the commands, so libzip reads each file from front to back.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Copies the message out, because its text belongs to the archive; call it before zip_discard.
std::string archive_error(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// State of one source's walk. zip_dir makes a new one per source, so root and open_dirs start
// afresh, while za is borrowed and stays owned by zip_dir.
struct Writer {
  zip_t* za;
  sfs::path root;                // the real place of the source being added
  std::vector<DirId> open_dirs;  // folders being walked, to stop at a link back into one
};

// Registers a file without reading it. Ownership moves in steps: ctx is ours until the source
// exists, then belongs to src, and src belongs to the archive once zip_file_add succeeds. A size
// of 4294967295 still passes, one byte more throws.
void add_file(Writer& w, const sfs::path& path, const std::string& name, uint64_t size) {
  if (size > kLargest) throw Error("Large file option has not been set");
  auto* ctx = new FileSource{path, size};
  zip_error_init(&ctx->error);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(file_source_cb, ctx, &err);
  if (!src) {
    zip_error_fini(&ctx->error);
    delete ctx;
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw Error(text);
  }
  zip_error_fini(&err);
  const zip_int64_t idx = zip_file_add(w.za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    // Freeing the source triggers ZIP_SOURCE_FREE, which deletes ctx; deleting it here as well
    // would free it twice.
    zip_source_free(src);
    throw Error(archive_error(w.za));
  }
  const bool store = stored_extension(path.filename().native());
  if (zip_set_file_compression(w.za, zip_uint64_t(idx), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               store ? 0 : 3) != 0 ||
      zip_file_set_dostime(w.za, zip_uint64_t(idx), kDosTime, kDosDate, 0) != 0)
    throw Error(archive_error(w.za));
}

// Adds a file, or everything below a folder, under the entry name `name`. A followed link keeps
// its own name in the archive while its contents come from `real`, and recursion goes on from
// `real`, so the paths further down start at a resolved place.
void add_path(Writer& w, const sfs::path& path, const std::string& name) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;  // gone: simply absent from the archive
  sfs::path real = path;
  if (S_ISLNK(st.st_mode)) {
    auto target = real_path(path);
    // stat overwrites the link's own data in st, so the folder test, the folder's identity and the
    // file size below all describe the target.
    if (!target || ::stat(target->c_str(), &st) != 0) return;  // a broken link names nothing
    if (!fs::is_within(w.root, *target)) {
      log::warn(kLog, "zip: {} links outside {}; left out", path.string(), w.root.string());
      return;
    }
    real = *target;
  }
  if (S_ISDIR(st.st_mode)) {
    const DirId id{st.st_dev, st.st_ino};
    // Only folders on the current path are refused. Two sibling links to the same folder are both
    // archived, because the first visit has been popped again by then.
    if (std::find(w.open_dirs.begin(), w.open_dirs.end(), id) != w.open_dirs.end()) {
      log::warn(kLog, "zip: {} leads back into a folder being archived; left out", path.string());
      return;
    }
    w.open_dirs.push_back(id);
    // The path on disk keeps the child's raw bytes so that it can be opened; only the entry name
    // is turned into valid UTF-8.
    for (const std::string& child : list_names(real))
      add_path(w, real / child, name + "/" + text::to_valid_utf8(child));
    w.open_dirs.pop_back();
    return;
  }
  // The name tested is the one met in the walk, so a link of this name to a file is left out as
  // well, whatever its target is called.
  if (path.filename() == "session.lock") return;  // the game's lock on a world in use
  add_file(w, real, name, uint64_t(st.st_size));
}

// A zip with no entries: libzip removes such an archive on closing, so it is written here.
void write_empty_zip(const sfs::path& path) {
  // The end record's signature; the other 18 bytes are zero, which means no entries, an empty
  // directory and no archive comment.
  static constexpr char kEnd[22] = {'P', 'K', 5, 6};
  fs::write_file_atomic(path, std::string_view(kEnd, sizeof kEnd));
}

// --- reading -------------------------------------------------------------------------------------

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each half is widened before the shift. The bytes 50 4b 01 02 give 0x4b50 and 0x0201, so
// 0x02014b50, the central directory signature tested in raw_names.
uint32_t le32(const unsigned char* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }
uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

// Fills exactly n bytes or throws. pread may return fewer than asked, hence the loop, and it does
// not move the descriptor's position.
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
  if (fd.fd < 0) throw os_error(errno);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) throw os_error(errno);
  const uint64_t size = uint64_t(st.st_size);
  // The end record takes 22 bytes and is followed by a comment of at most 65535, so it must start
  // within the last 65557 bytes.
  const size_t tail_len = size_t(std::min<uint64_t>(size, 22 + 65535));
  std::vector<unsigned char> tail(tail_len);
  read_at(fd.fd, tail.data(), tail_len, size - tail_len);
  size_t end = std::string::npos;
  // Searches backwards from the last place where 22 bytes still fit. With a tail of 22 bytes i
  // starts at 1 and the body sees 0; with a shorter tail it starts at 0 and the body never runs,
  // so the reads up to end + 21 stay inside.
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
  // A field at its largest value means the real figure stands in the zip64 record. A 20-byte
  // locator right before the end record gives that record's position at its offset 8, and all
  // three figures are then taken from there.
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    // Turns the index within the tail into a position in the file.
    const uint64_t end_at = size - tail_len + end;
    if (end_at < 20) throw Error("not a zip archive");
    unsigned char loc[20];
    read_at(fd.fd, loc, sizeof loc, end_at - 20);
    if (le32(loc) != 0x07064b50) throw Error("not a zip archive");
    unsigned char rec[56];
    read_at(fd.fd, rec, sizeof rec, le64(loc + 8));
    if (le32(rec) != 0x06064b50) throw Error("not a zip archive");
    count = le64(rec + 32);
    cd_size = le64(rec + 40);
    cd_offset = le64(rec + 48);
  }
  // Tested before names.reserve, so during an extraction a declared count cannot ask for memory
  // beyond limits.max_entries names.
  if (count > max_entries) throw Error(fmt::format("the archive holds more than {} entries", max_entries));
  // Subtracting instead of adding keeps huge values from wrapping round. With size 1000, offset
  // 900 and cd_size 200, 200 is more than the 100 bytes left and it throws.
  if (cd_offset > size || cd_size > size - cd_offset) throw Error("not a zip archive");
  std::vector<unsigned char> cd(static_cast<size_t>(cd_size));
  if (!cd.empty()) read_at(fd.fd, cd.data(), cd.size(), cd_offset);
  std::vector<std::string> names;
  names.reserve(size_t(count));
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Each record has 46 fixed bytes, followed by the name, the extra field and the comment, whose
    // lengths stand at offsets 28, 30 and 32.
    if (at + 46 > cd.size() || le32(&cd[at]) != 0x02014b50)
      throw Error("not a zip archive (central directory)");
    const size_t nlen = le16(&cd[at + 28]), xlen = le16(&cd[at + 30]), clen = le16(&cd[at + 32]);
    if (at + 46 + nlen > cd.size()) throw Error("not a zip archive (central directory)");
    names.emplace_back(reinterpret_cast<const char*>(&cd[at + 46]), nlen);
    // Steps over the extra field and comment unread: a 5-byte name with 10 extra bytes and no
    // comment moves on by 61. If that passes the end, the next round's size test throws.
    at += 46 + nlen + xlen + clen;
  }
  return names;
}

// Opens an archive read-only for the lifetime of the object. It is released with zip_discard, as
// there is nothing to write back.
struct Archive {
  zip_t* za = nullptr;
  explicit Archive(const sfs::path& path) {
    int err = 0;
    za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) {
      // Without an archive there is no error object to ask, only a code, so a temporary one is
      // built to get the message.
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

// For entries made on Unix, the upper 16 bits of the attributes hold the file mode: 0xA1FF0000
// gives octal 120777, a link. When no such mode says link or folder, a trailing "/" in the name
// decides.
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
  throw Error(fmt::format("unsafe archive entry \"{}\": {}", text::to_valid_utf8(name), why));
}

// The folder components of an entry name; refuses names that could leave the target folder.
std::vector<std::string> safe_components(const std::string& name) {
  if (name.find('\0') != std::string::npos) refuse(name, "NUL byte in its name");
  if (name.find('\\') != std::string::npos) refuse(name, "backslash in its name");
  if (!name.empty() && name.front() == '/') refuse(name, "absolute name");
  std::vector<std::string> out;
  size_t start = 0;
  // Empty parts and "." are dropped, so "a//./b/" gives {"a", "b"} and "./" gives an empty list.
  // `<=` lets a name ending in "/" run one last round with an empty part; start then passes the
  // size and the loop ends.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    const std::string part = name.substr(start, slash - start);
    if (part == "..") refuse(name, "it leads out of the folder");
    if (!part.empty() && part != ".") out.push_back(part);
    start = slash + 1;
  }
  return out;
}

// Reads a whole entry into memory, bounded by the bytes really inflated and not by the declared
// size. Exactly `cap` bytes pass, one more throws.
std::string read_entry_small(zip_t* za, zip_uint64_t i, size_t cap) {
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(za, i, 0), zip_fclose);
  if (!f) throw Error(archive_error(za));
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

// Refuses a link whose target, read from the link's own folder, leaves the extraction folder.
void check_link(const std::string& name, const std::vector<std::string>& comps, const std::string& target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos ||
      target.find('\\') != std::string::npos)
    refuse(name, "link leading out of the folder");
  // Starts from the link's own folder; comps must not be empty, which extract_zip ensures. For
  // "a/b/link" the target "../../x" goes from {a, b} through {a} and {} to {x} and passes, while
  // "../../../x" finds the list empty at its third ".." and is refused.
  std::vector<std::string> at(comps.begin(), comps.end() - 1);
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    if (slash == std::string::npos) slash = target.size();
    const std::string part = target.substr(start, slash - start);
    if (part == "..") {
      if (at.empty()) refuse(name, "link leading out of the folder");
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
    start = slash + 1;
  }
}

// Opens (creating as needed) the folder `comps[0..n)` below `root`, never passing through a link.
Fd open_folder(int root, const std::vector<std::string>& comps, size_t n, const std::string& name) {
  // A duplicate, because `cur` closes what it held on each step down, and `root` must stay open
  // for its owner.
  Fd cur(::dup(root));
  if (cur.fd < 0) throw os_error(errno);
  for (size_t k = 0; k < n; ++k) {
    // EEXIST does not tell what stands there; the openat below accepts it only if it is a real
    // folder.
    if (::mkdirat(cur.fd, comps[k].c_str(), 0777) != 0 && errno != EEXIST) throw os_error(errno);
    Fd next(::openat(cur.fd, comps[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      // A link in the way can show up as either code, a plain file as ENOTDIR.
      if (errno == ELOOP || errno == ENOTDIR) refuse(name, "it passes through a link or a file");
      throw os_error(errno);
    }
    cur = std::move(next);
  }
  return cur;
}

// write may take fewer bytes than offered, so it goes on from where the last call stopped until
// all are written.
void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw os_error(errno);
    data += w;
    n -= size_t(w);
  }
}

// --- copying -------------------------------------------------------------------------------------

// Makes `dir` a real folder (not a link), creating it when missing.
void ensure_folder(const sfs::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return;
  // Kept because the lstat below may overwrite errno before the final throw uses it.
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::lstat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    if (S_ISLNK(st.st_mode))
      throw Error(fmt::format("create {}: a link stands there; not copied through", dir.string()));
    throw Error("create " + dir.string(), os_error(ENOTDIR));
  }
  throw Error("create " + dir.string(), os_error(err));
}

// Copies what `src` holds into the existing folder `dst`. `root` stays the resolved top of the
// source through the whole recursion, as links are judged against it. Unlike add_path, which
// leaves out broken links and links leading outside, this throws on them; only a link back into an
// open folder is skipped.
void copy_tree(const sfs::path& src, const sfs::path& dst, const sfs::path& root,
               std::vector<DirId>& open_dirs) {
  for (const std::string& name : list_names(src)) {
    sfs::path from = src / name;
    const sfs::path to = dst / name;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;  // gone since the listing
    if (S_ISLNK(st.st_mode)) {
      auto target = real_path(from);
      if (!target) throw Error("copy " + from.string(), os_error(errno));
      if (!fs::is_within(root, *target))
        throw Error(fmt::format("copy {}: the link leads outside {}", from.string(), root.string()));
      // From here on st and `from` describe the target while `to` keeps the link's name, so the
      // copy holds real files and folders in place of links.
      if (::stat(target->c_str(), &st) != 0) throw Error("copy " + from.string(), os_error(errno));
      from = *target;
    }
    if (S_ISDIR(st.st_mode)) {
      const DirId id{st.st_dev, st.st_ino};
      if (std::find(open_dirs.begin(), open_dirs.end(), id) != open_dirs.end()) continue;  // a link cycle
      // The folder must exist before the recursion, which creates entries in it but never the
      // folder itself.
      ensure_folder(to);
      open_dirs.push_back(id);
      copy_tree(from, to, root, open_dirs);
      open_dirs.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      with_context("copy " + from.string(), [&] { fs::copy_file_atomic(from, to); });
    } else {
      throw Error("copy " + from.string(), Error("not a regular file"));
    }
  }
}

}  // namespace

// "world.zip" gives "world.part", "a.b.zip" gives "a.b.part" and ".zip" gives ".zip.part". The
// part file lies in the destination's own folder, so the final rename stays within one folder.
sfs::path part_path(const sfs::path& destination) {
  const std::string name = destination.filename().string();
  const size_t dot = name.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return destination.parent_path() / (stem + ".part");
}

void zip_dir(const ZipSources& sources, const sfs::path& destination) {
  const sfs::path parent = destination.parent_path();
  if (!parent.empty()) fs::create_dirs(parent);
  const sfs::path part = part_path(destination);
  {
    // Creates the part file, or empties one left by an earlier attempt, so a folder that cannot be
    // written to fails here with the system's own error.
    Fd f(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (f.fd < 0) throw os_error(errno);
  }
  int err = 0;
  zip_t* za = zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, err);
    Error failure(zip_error_strerror(&e));
    zip_error_fini(&e);
    throw failure;
  }
  try {
    // The root is resolved for each source separately, so a link in one source may not lead into
    // another one.
    for (const auto& [path, name] : sources) {
      auto root = real_path(path);
      if (!root) continue;  // a missing source is simply absent
      Writer w{za, *root, {}};
      add_path(w, path, name);
    }
  } catch (...) {
    // Drops the pending archive together with the sources already handed to it, whose FileSource
    // objects are freed that way.
    zip_discard(za);
    throw;
  }
  if (zip_get_num_entries(za, 0) == 0) {
    zip_discard(za);
    write_empty_zip(part);
  } else if (zip_close(za) != 0) {
    // A failed zip_close leaves the archive open: its message has to be read first, and then the
    // archive must still be discarded.
    Error failure(archive_error(za));
    zip_discard(za);
    throw failure;
  }
  // The destination is untouched up to here, and rename swaps it in one step, so a failure while
  // writing leaves the old file as it was.
  if (::rename(part.c_str(), destination.c_str()) != 0) throw os_error(errno);
}

// Lists without an entry limit, unlike extract_zip, which passes its own.
std::vector<std::string> zip_entry_names(const sfs::path& archive) { return raw_names(archive, UINT64_MAX); }

// A failure in the first pass leaves `folder` untouched, not even created; one in the second pass
// leaves what was written until then.
void extract_zip(const sfs::path& archive, const sfs::path& folder, const ExtractLimits& limits) {
  const std::vector<std::string> names = raw_names(archive, limits.max_entries);
  Archive a(archive);
  const zip_int64_t count = zip_get_num_entries(a.za, 0);
  // Both passes use one index for names[i] and for libzip's entry i, so the two lists must have
  // the same length.
  if (count < 0 || uint64_t(count) != names.size()) throw Error("not a zip archive (entry count differs)");

  // Everything is checked before the first byte is written: a hostile archive leaves no trace.
  struct Plan {
    std::vector<std::string> comps;
    EntryKind kind;
    // The target text, filled for link entries only.
    std::string link;
  };
  std::vector<Plan> plan(names.size());
  uint64_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    Plan& p = plan[i];
    p.comps = safe_components(names[i]);
    p.kind = entry_kind(a.za, i, names[i]);
    if (p.comps.empty()) continue;  // "./" and the like name the folder itself
    if (p.kind == EntryKind::Link) {
      p.link = read_entry_small(a.za, i, 4096);
      check_link(names[i], p.comps, p.link);
    } else if (p.kind == EntryKind::File) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(a.za, i, 0, &st) != 0) throw Error(archive_error(a.za));
      // An entry that declares no size counts as 0 here; the second pass counts its real bytes.
      // With a limit of 100, declared sizes of 60 and 50 throw at the second entry.
      total += (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
      if (total > limits.max_total_bytes)
        throw Error(fmt::format("the archive inflates to more than {} bytes", limits.max_total_bytes));
    }
  }

  fs::create_dirs(folder);
  // `folder` itself may be a link, as O_NOFOLLOW is not given here; below it open_folder follows
  // none.
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) throw os_error(errno);
  uint64_t written = 0;
  std::vector<char> buf(64 * 1024);
  for (size_t i = 0; i < plan.size(); ++i) {
    const Plan& p = plan[i];
    if (p.comps.empty()) continue;
    if (p.kind == EntryKind::Folder) {
      // Called for the folders it creates; the returned descriptor is closed at once.
      open_folder(root.fd, p.comps, p.comps.size(), names[i]);
      continue;
    }
    // Creates the parents a name implies, even when the archive has no entries for them. The
    // subtraction cannot wrap, since entries without components were skipped.
    Fd dir = open_folder(root.fd, p.comps, p.comps.size() - 1, names[i]);
    const char* leaf = p.comps.back().c_str();
    if (p.kind == EntryKind::Link) {
      // An old file or link makes way for the new link. A folder is left standing, so symlinkat
      // then fails and the extraction throws.
      struct stat st {};
      if (::fstatat(dir.fd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(dir.fd, leaf, 0);
      if (::symlinkat(p.link.c_str(), dir.fd, leaf) != 0) throw os_error(errno);
      continue;
    }
    // O_TRUNC replaces the content of an existing file, while O_NOFOLLOW turns a link at this name
    // into ELOOP, handled below.
    Fd out(::openat(dir.fd, leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.fd < 0 && errno == ELOOP) {
      // A link stands where the file goes: it is replaced, never written through.
      if (::unlinkat(dir.fd, leaf, 0) != 0) throw os_error(errno);
      // With O_EXCL this fails if something else took the name after the unlink.
      out = Fd(::openat(dir.fd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    }
    if (out.fd < 0) throw os_error(errno);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(a.za, i, 0), zip_fclose);
    if (!f) throw Error(archive_error(a.za));
    for (;;) {
      const zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
      if (n < 0) throw Error(zip_error_strerror(zip_file_get_error(f.get())));
      if (n == 0) break;
      // Summed over all entries and tested before write_all, so the bytes put on disk never exceed
      // the limit.
      written += uint64_t(n);
      // The sizes the directory declares may lie; the bytes actually inflated count.
      if (written > limits.max_total_bytes)
        throw Error(fmt::format("the archive inflates to more than {} bytes", limits.max_total_bytes));
      write_all(out.fd, buf.data(), size_t(n));
    }
    // Closed by hand because a delayed write error may show up only now, and the destructor would
    // ignore it. The exchange leaves -1, so the destructor does not close it again.
    if (::close(std::exchange(out.fd, -1)) != 0) throw os_error(errno);
  }
}

void copy_dir_recursive(const sfs::path& source, const sfs::path& target) {
  fs::create_dirs(target);
  auto root = real_path(source);
  if (!root) throw Error("list " + source.string(), os_error(errno));
  struct stat st {};
  std::vector<DirId> open_dirs;
  // The source's own folder goes on the stack first, so a link back to the top is recognised as a
  // cycle too.
  if (::stat(root->c_str(), &st) == 0) open_dirs.push_back({st.st_dev, st.st_ino});
  copy_tree(*root, target, *root, open_dirs);
}

}  // namespace cv::backups
