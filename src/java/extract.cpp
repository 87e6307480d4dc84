// Unpacking a runtime archive. libarchive reads; the writing is done here, relative to an open
// folder descriptor with O_NOFOLLOW at every step, so no entry (nor a link planted by an earlier
// entry) can place anything outside the target, whatever the target's own path looks like.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "java/java.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"

namespace cv::java {
namespace {

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

[[noreturn]] void fail(const std::string& reason) { throw Error("extract java", Error(reason)); }

std::string reader_error(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

// Splits an archive path into its components; refuses absolute paths and "..". "." and empty
// pieces are dropped, so "./jdk/bin/" gives {"jdk", "bin"}.
std::vector<std::string> components(const std::string& name, const std::string& entry) {
  if (!name.empty() && name.front() == '/') fail("entry " + entry + " leaves the target folder");
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") fail("entry " + entry + " leaves the target folder");
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    start = end + 1;
  }
  return out;
}

// Opens (and with `create`, makes) the folder chain parts[0..n) below `root`, refusing to pass
// through a symbolic link.
Fd open_dirs(int root, const std::vector<std::string>& parts, size_t n, bool create,
             const std::string& entry) {
  Fd cur(::dup(root));
  if (cur.get() < 0) fail(os_error_text(errno));
  for (size_t i = 0; i < n; ++i) {
    if (create && ::mkdirat(cur.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
      fail("entry " + entry + ": " + os_error_text(errno));
    }
    int fd = ::openat(cur.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(cur.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          fail("entry " + entry + " passes through a link");
        }
      }
      fail("entry " + entry + ": " + os_error_text(errno));
    }
    cur = Fd(fd);
  }
  return cur;
}

// Removes whatever non-folder sits at `leaf` so the entry replaces it.
void clear_leaf(int dir, const std::string& leaf, const std::string& entry) {
  if (::unlinkat(dir, leaf.c_str(), 0) != 0 && errno != ENOENT) {
    fail("entry " + entry + ": " + os_error_text(errno));
  }
}

void write_regular(archive* a, int dir, const std::string& leaf, mode_t mode, const std::string& entry) {
  clear_leaf(dir, leaf, entry);
  Fd out(::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) fail("entry " + entry + ": " + os_error_text(errno));
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) fail(reader_error(a));
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
      ssize_t n = ::pwrite(out.get(), p, size, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("entry " + entry + ": " + os_error_text(errno));
      }
      p += n;
      size -= size_t(n);
      offset += n;
    }
  }
  if (::fchmod(out.get(), mode & 0777) != 0) fail("entry " + entry + ": " + os_error_text(errno));
}

// True when parts[0..n) below `root` is a chain of real folders, none of them a link.
bool real_dirs(int root, const std::vector<std::string>& parts) {
  Fd cur(::dup(root));
  for (const auto& part : parts) {
    if (cur.get() < 0) return false;
    cur = Fd(::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return cur.get() >= 0;
}

// A symbolic link may point anywhere inside the target, never above it nor to an absolute path,
// judged by where it really leads. The link's own folder is a chain of real folders (they are
// made without passing links and never replaced), so a leading ".." walks up exactly as written.
// A ".." after a name is taken only when that name is a real folder now: after a link it would
// climb from wherever the link leads, and a name not there yet may become a link later. Without
// "..", a path only descends, and every link it meets was held to the same rule where it stands.
void check_link_target(int root, const std::vector<std::string>& parts, const std::string& target,
                       const std::string& entry) {
  if (target.empty() || target.front() == '/') fail("entry " + entry + " links outside the target folder");
  std::vector<std::string> stack(parts.begin(), parts.end() - 1);
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    std::string part = target.substr(start, end - start);
    if (part == "..") {
      if (stack.empty() || !real_dirs(root, stack))
        fail("entry " + entry + " links outside the target folder");
      stack.pop_back();
    } else if (!part.empty() && part != ".") {
      stack.push_back(std::move(part));
    }
    start = end + 1;
  }
}

}  // namespace

void extract_java_archive(const std::filesystem::path& archive_path, const std::filesystem::path& target) {
  fs::create_dirs(target);
  Fd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw os_error(errno);
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) throw os_error(errno);

  ArchiveReader reader;
  archive* a = reader.a;
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_gnutar(a);
  if (archive_read_open_fd(a, file.get(), 64 * 1024) != ARCHIVE_OK) fail(reader_error(a));

  // Folder modes are applied last, deepest first, so a read-only folder cannot block its own entries.
  std::vector<std::pair<std::vector<std::string>, mode_t>> dir_modes;
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) fail(reader_error(a));
    const char* raw = archive_entry_pathname(e);
    if (!raw) fail("entry without a name");
    const std::string name = raw;
    const auto parts = components(name, name);
    if (parts.empty()) continue;  // the archive's "./"
    const std::string& leaf = parts.back();
    const mode_t mode = archive_entry_perm(e);

    if (const char* hard = archive_entry_hardlink(e)) {
      const auto src = components(hard, name);
      if (src.empty()) fail("entry " + name + " links outside the target folder");
      Fd src_dir = open_dirs(root.get(), src, src.size() - 1, false, name);
      // Only a regular file: a hard link to a symbolic link would carry the link's text to a
      // place where it leads elsewhere.
      struct stat src_st {};
      if (::fstatat(src_dir.get(), src.back().c_str(), &src_st, AT_SYMLINK_NOFOLLOW) != 0) {
        fail("entry " + name + ": " + os_error_text(errno));
      }
      if (!S_ISREG(src_st.st_mode)) fail("entry " + name + " is a hard link to something other than a file");
      Fd dir = open_dirs(root.get(), parts, parts.size() - 1, true, name);
      clear_leaf(dir.get(), leaf, name);
      if (::linkat(src_dir.get(), src.back().c_str(), dir.get(), leaf.c_str(), 0) != 0) {
        fail("entry " + name + ": " + os_error_text(errno));
      }
      continue;
    }
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR: {
        open_dirs(root.get(), parts, parts.size(), true, name);
        dir_modes.emplace_back(parts, mode);
        break;
      }
      case AE_IFREG: {
        Fd dir = open_dirs(root.get(), parts, parts.size() - 1, true, name);
        write_regular(a, dir.get(), leaf, mode, name);
        break;
      }
      case AE_IFLNK: {
        const char* to = archive_entry_symlink(e);
        const std::string link = to ? to : "";
        Fd dir = open_dirs(root.get(), parts, parts.size() - 1, true, name);
        check_link_target(root.get(), parts, link, name);
        clear_leaf(dir.get(), leaf, name);
        if (::symlinkat(link.c_str(), dir.get(), leaf.c_str()) != 0) {
          fail("entry " + name + ": " + os_error_text(errno));
        }
        break;
      }
      default:
        break;  // devices, fifos and sockets have no place in a runtime
    }
  }
  for (auto it = dir_modes.rbegin(); it != dir_modes.rend(); ++it) {
    Fd dir = open_dirs(root.get(), it->first, it->first.size(), false, "");
    ::fchmod(dir.get(), it->second & 0777);
  }
}

}  // namespace cv::java
