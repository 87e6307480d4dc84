#include "platform/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/text.hpp"

namespace cv::fs {

void create_dirs(const stdfs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) throw os_error(ec.value());
}

void read_chunks(const stdfs::path& path, const std::function<bool(std::string_view)>& fn) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error(errno);
  const Fd closer(fd);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    if (n == 0 || !fn(std::string_view(buf, size_t(n)))) return;
  }
}

std::string read_file(const stdfs::path& path) {
  std::string out;
  std::error_code ec;
  if (auto size = stdfs::file_size(path, ec); !ec) out.reserve(size_t(size));
  read_chunks(path, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

std::string read_lines_bounded(const stdfs::path& path, size_t max_bytes, FileEnd keep) {
  // Non-blocking so that opening a named pipe returns at once; the type check refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw os_error(errno);
  const Fd closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw os_error(errno);
  if (S_ISDIR(st.st_mode)) throw os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) throw os_error(EINVAL);
  const uint64_t size = uint64_t(st.st_size);
  const bool cut = size > max_bytes;
  // One byte more than kept shows whether the cut already falls on a line's edge.
  const uint64_t want = cut ? uint64_t(max_bytes) + 1 : size;
  const uint64_t start = cut && keep == FileEnd::tail ? size - want : 0;
  std::string out(size_t(want), '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, off_t(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw os_error(errno);
    if (n == 0) break;  // the file shrank meanwhile
    got += size_t(n);
  }
  out.resize(got);
  if (!cut) return out;
  if (keep == FileEnd::tail) {
    const size_t nl = out.find('\n');
    out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
  } else {
    const size_t nl = out.rfind('\n', max_bytes);
    out.resize(nl == std::string::npos ? 0 : nl);
  }
  return out;
}

bool rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw os_error(errno);
  // A file system without the flag: a hard link also fails on an existing name.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP) throw os_error(errno);
  // Nor hard links (FAT and the like, or a folder): check, then move.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return false;
  if (std::rename(from.c_str(), to.c_str()) != 0) throw os_error(errno);
  return true;
}

namespace {

std::string unique_suffix() {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:x}-{:x}-{:x}", ::getpid(), counter.fetch_add(1), rng() & 0xffffffffu);
}

std::string proc_entry(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// ".<name>.<tag>-<unique>" beside `dest`, within the longest name a folder entry may have: a long
// destination name gives up its end (on a whole character), never the part that makes it unique.
stdfs::path temp_name(const stdfs::path& dest, std::string_view tag) {
  const std::string rest = fmt::format(".{}-{}", tag, unique_suffix());
  const std::string name = dest.filename().native();
  const size_t room = NAME_MAX > rest.size() + 1 ? NAME_MAX - rest.size() - 1 : 0;
  return dest.parent_path() / fmt::format(".{}{}", text::utf8_prefix(name, room), rest);
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    data.remove_prefix(size_t(n));
  }
}

}  // namespace

TempFile::TempFile(const stdfs::path& dest, std::string_view tag, unsigned mode, Naming naming)
    : dest_(dest), tag_(tag) {
  if (naming == Naming::unnamed) {
    const stdfs::path parent = dest.parent_path();
    // Readable too: a file that cannot be named at its commit is copied into a named one.
    fd_ = ::open(parent.empty() ? "." : parent.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    // Without /proc only a privileged process can name it (on most kernels): named from the start.
    if (fd_ >= 0 && ::access(proc_entry(fd_).c_str(), F_OK) == 0) return;
    if (fd_ >= 0) {
      ::close(std::exchange(fd_, -1));
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      // File systems without unnamed files answer one of these; anything else is a real failure.
      throw os_error(errno);
    }
  }
  open_named(mode);
}

void TempFile::open_named(unsigned mode) {
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    path_ = temp_name(dest_, tag_);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0 && errno != EEXIST) throw os_error(errno);
  }
  if (fd_ < 0) throw os_error(EEXIST);
}

// Links the unnamed file under a new sibling name; linkat, like O_EXCL, never replaces a name.
void TempFile::give_name() {
  const std::string proc = proc_entry(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const stdfs::path name = temp_name(dest_, tag_);
    // AT_EMPTY_PATH needs a privilege on most kernels; the descriptor's /proc entry serves
    // everyone else.
    if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST &&
         ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
      path_ = name;
      return;
    }
    if (errno != EEXIST) return copy_to_named();
  }
  throw os_error(EEXIST);
}

// Neither way of naming works (/proc went away meanwhile, or the kernel refuses the descriptor):
// the bytes move to an exclusive named file, synced, since the writer may have synced the first.
void TempFile::copy_to_named() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw os_error(errno);
  const int unnamed = std::exchange(fd_, -1);
  const Fd closer(unnamed);
  open_named(st.st_mode & 07777);
  if (::fchmod(fd_, st.st_mode & 07777) != 0) throw os_error(errno);
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(unnamed, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw os_error(errno);
    if (n == 0) break;
    write(std::string_view(buf, size_t(n)));
    at += n;
  }
  sync();
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

void TempFile::close_fd() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) throw os_error(errno);
}

void TempFile::write(std::string_view data) { write_all(fd_, data); }

void TempFile::sync() {
  if (::fsync(fd_) != 0) throw os_error(errno);
}

void TempFile::commit() {
  if (path_.empty()) give_name();
  close_fd();
  if (::rename(path_.c_str(), dest_.c_str()) != 0) throw os_error(errno);
  committed_ = true;
}

bool TempFile::commit_no_replace() {
  if (path_.empty()) give_name();
  close_fd();
  if (!rename_no_replace(path_, dest_)) return false;
  committed_ = true;
  return true;
}

bool TempFile::commit_as_new(const stdfs::path& dest) {
  if (path_.empty()) give_name();
  close_fd();
  if (!rename_no_replace(path_, dest)) return false;
  committed_ = true;
  dest_ = dest;
  return true;
}

void sync_folder_of(const stdfs::path& path) {
  const stdfs::path parent = path.parent_path();
  const Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

void write_file_atomic(const stdfs::path& path, std::string_view data, unsigned mode) {
  stdfs::path parent = path.parent_path();
  if (!parent.empty()) create_dirs(parent);

  // An existing file keeps its permissions, except that a file holding secrets is always narrowed.
  bool keep_existing = false;
  struct stat st {};
  if (mode != 0600 && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) keep_existing = true;

  TempFile tmp(path, "tmp", mode, TempFile::Naming::unnamed);
  if (keep_existing && ::fchmod(tmp.fd(), st.st_mode & 07777) != 0) throw os_error(errno);
  tmp.write(data);
  tmp.sync();
  tmp.commit();
  sync_folder_of(path);
}

void copy_contents(int in, int out) {
  // The kernel copies without passing the bytes through us where it can.
  bool kernel = true;
  loff_t at = 0;
  for (;;) {
    if (kernel) {
      ssize_t n = ::copy_file_range(in, &at, out, nullptr, size_t(1) << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) throw os_error(errno);
      kernel = false;
    }
    char buf[65536];
    ssize_t n = ::pread(in, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    if (n == 0) break;
    write_all(out, std::string_view(buf, size_t(n)));
    at += n;
  }
}

namespace {

void copy_into(int in, TempFile& tmp) { copy_contents(in, tmp.fd()); }

}  // namespace

void copy_file_atomic(const stdfs::path& from, const stdfs::path& to, Sync sync) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw os_error(errno);
  const Fd closer(in);
  TempFile tmp(to, "copy", 0666, TempFile::Naming::unnamed);
  copy_into(in, tmp);
  if (sync == Sync::now) tmp.sync();
  tmp.commit();
  if (sync == Sync::now) sync_folder_of(to);
}

bool copy_file_no_replace(int from, const stdfs::path& to) {
  struct stat st {};
  if (::fstat(from, &st) != 0) throw os_error(errno);
  TempFile tmp(to, "copy", st.st_mode & 07777, TempFile::Naming::unnamed);
  if (::fchmod(tmp.fd(), st.st_mode & 07777) != 0) throw os_error(errno);
  copy_into(from, tmp);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(tmp.fd(), times) != 0) throw os_error(errno);
  tmp.sync();
  if (!tmp.commit_no_replace()) return false;
  sync_folder_of(to);
  return true;
}

namespace {

// Components of a lexically normalised path, without the empty piece a trailing "/" leaves.
std::vector<stdfs::path> parts(const stdfs::path& p) {
  std::vector<stdfs::path> out;
  for (const auto& c : p.lexically_normal()) {
    if (c.empty()) continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool entry_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

bool is_within(const stdfs::path& base, const stdfs::path& path) {
  if (base.is_absolute() != path.is_absolute()) return false;
  auto b = parts(base);
  auto p = parts(path);
  if (p.size() < b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] != p[i] || b[i] == "..") return false;
  for (size_t i = b.size(); i < p.size(); ++i)
    if (p[i] == "..") return false;
  return true;
}

stdfs::path safe_join(const stdfs::path& base, std::string_view name, std::string_view what) {
  auto refuse = [&] { return Error(fmt::format("{} {} leaves its folder", what, name)); };
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos)
    throw refuse();
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view piece = name.substr(start, end - start);
    if (piece == "." || piece == "..") throw refuse();
    start = end + 1;
  }
  stdfs::path joined = base / stdfs::path(std::string(name));
  if (!is_within(base, joined) || parts(joined).size() <= parts(base).size()) throw refuse();
  return joined;
}

namespace {

// The nearest of `path` and its ancestors that exists.
std::optional<stdfs::path> nearest_existing(const stdfs::path& path) {
  stdfs::path p = path;
  std::error_code ec;
  while (!stdfs::exists(p, ec)) {
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
  return p;
}

std::optional<struct statx> look_at(const stdfs::path& path) {
  const auto p = nearest_existing(path);
  struct statx st {};
  if (!p || ::statx(AT_FDCWD, p->c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0)
    return std::nullopt;
  return st;
}

}  // namespace

bool same_file_system(const stdfs::path& a, const stdfs::path& b) {
  const auto x = look_at(a), y = look_at(b);
  return x && y && x->stx_dev_major == y->stx_dev_major && x->stx_dev_minor == y->stx_dev_minor;
}

bool same_mount(const stdfs::path& a, const stdfs::path& b) {
  const auto x = look_at(a), y = look_at(b);
  if (!x || !y || x->stx_dev_major != y->stx_dev_major || x->stx_dev_minor != y->stx_dev_minor) return false;
  // A kernel that cannot name the mount leaves the file system to decide.
  return !(x->stx_mask & y->stx_mask & STATX_MNT_ID) || x->stx_mnt_id == y->stx_mnt_id;
}

std::optional<uint64_t> free_space_bytes(const stdfs::path& path) {
  const auto p = nearest_existing(path);
  struct statvfs st {};
  if (!p || ::statvfs(p->c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

}  // namespace cv::fs
