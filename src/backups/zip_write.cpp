#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "backups/files.hpp"
#include "backups/zip.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv::backups {

namespace sfs = std::filesystem;
using detail::DirId;
using detail::list_names;
using detail::real_path;

namespace {

constexpr const char* kLog = "corvane_client_lib::packs";

// DOS date of 1980-01-01 (day 1, month 1, year 0) and time 00:00:00.
constexpr zip_uint16_t kDosDate = (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
constexpr uint64_t kLargest = 0xFFFFFFFFull;  // without zip64 entries no file may be larger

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
  uint64_t size = 0;
  int fd = -1;
  zip_error_t error{};
};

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
    case ZIP_SOURCE_FREE:
      if (s->fd >= 0) ::close(s->fd);
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string writer_error(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

struct Writer {
  zip_t* za;
  sfs::path root;                // the real place of the source being added
  std::vector<DirId> open_dirs;  // folders being walked, to stop at a link back into one
};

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
    zip_source_free(src);
    throw Error(writer_error(w.za));
  }
  const bool store = stored_extension(path.filename().native());
  if (zip_set_file_compression(w.za, zip_uint64_t(idx), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               store ? 0 : 3) != 0 ||
      zip_file_set_dostime(w.za, zip_uint64_t(idx), kDosTime, kDosDate, 0) != 0)
    throw Error(writer_error(w.za));
}

void add_path(Writer& w, const sfs::path& path, const std::string& name) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;  // gone: simply absent from the archive
  sfs::path real = path;
  if (S_ISLNK(st.st_mode)) {
    auto target = real_path(path);
    if (!target || ::stat(target->c_str(), &st) != 0) return;  // a broken link names nothing
    if (!fs::is_within(w.root, *target)) {
      log::warn(kLog, "zip: {} links outside {}; left out", path.string(), w.root.string());
      return;
    }
    real = *target;
  }
  if (S_ISDIR(st.st_mode)) {
    const DirId id{st.st_dev, st.st_ino};
    if (std::find(w.open_dirs.begin(), w.open_dirs.end(), id) != w.open_dirs.end()) {
      log::warn(kLog, "zip: {} leads back into a folder being archived; left out", path.string());
      return;
    }
    w.open_dirs.push_back(id);
    for (const std::string& child : list_names(real))
      add_path(w, real / child, name + "/" + text::to_valid_utf8(child));
    w.open_dirs.pop_back();
    return;
  }
  if (path.filename() == "session.lock") return;  // the game's lock on a world in use
  add_file(w, real, name, uint64_t(st.st_size));
}

// A zip with no entries: libzip removes such an archive on closing, so it is written here.
void write_empty_zip(const sfs::path& path) {
  static constexpr char kEnd[22] = {'P', 'K', 5, 6};
  fs::write_file_atomic(path, std::string_view(kEnd, sizeof kEnd));
}

}  // namespace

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
    Fd f(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (f.get() < 0) throw os_error(errno);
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
    for (const auto& [path, name] : sources) {
      auto root = real_path(path);
      if (!root) continue;  // a missing source is simply absent
      Writer w{za, *root, {}};
      add_path(w, path, name);
    }
  } catch (...) {
    zip_discard(za);
    throw;
  }
  if (zip_get_num_entries(za, 0) == 0) {
    zip_discard(za);
    write_empty_zip(part);
  } else if (zip_close(za) != 0) {
    Error failure(writer_error(za));
    zip_discard(za);
    throw failure;
  }
  if (::rename(part.c_str(), destination.c_str()) != 0) throw os_error(errno);
}

}  // namespace cv::backups
