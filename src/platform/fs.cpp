#include "platform/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <system_error>
#include <vector>

#include "platform/error.hpp"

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
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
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

namespace {

std::string unique_suffix() {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:x}-{:x}-{:x}", ::getpid(), counter.fetch_add(1), rng() & 0xffffffffu);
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

void write_file_atomic(const stdfs::path& path, std::string_view data, unsigned mode) {
  stdfs::path parent = path.parent_path();
  if (!parent.empty()) create_dirs(parent);

  // An existing file keeps its permissions, except that a file holding secrets is always narrowed.
  bool keep_existing = false;
  struct stat st {};
  if (mode != 0600 && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) keep_existing = true;

  stdfs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string name = fmt::format(".{}.tmp-{}", path.filename().string(), unique_suffix());
    tmp = parent / name;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) throw os_error(errno);
  }
  if (fd < 0) throw os_error(EEXIST);
  try {
    if (keep_existing && ::fchmod(fd, st.st_mode & 07777) != 0) throw os_error(errno);
    write_all(fd, data);
    if (::fsync(fd) != 0) throw os_error(errno);
    if (::close(fd) != 0) {
      fd = -1;
      throw os_error(errno);
    }
    fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw os_error(errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  // Make the rename itself durable; a failure here does not undo the write.
  int dfd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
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

std::optional<uint64_t> free_space_bytes(const stdfs::path& path) {
  stdfs::path p = path;
  std::error_code ec;
  while (!stdfs::exists(p, ec)) {
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

}  // namespace cv::fs
