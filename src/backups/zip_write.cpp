#include <fcntl.h>
#include <fmt/format.h>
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
#include "platform/fs.hpp"
#include "platform/test_seam.hpp"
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

// The archive being written: a new file (see zip_dir) that libzip writes through this source. It
// never reads from it, as every archive it writes is new.
struct OutputSource {
  int fd = -1;
  zip_error_t error{};
};

zip_int64_t output_source_cb(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<OutputSource*>(user);
  auto fail = [&](int zip_code, int sys) -> zip_int64_t {
    zip_error_set(&s->error, zip_code, sys);
    return -1;
  };
  switch (cmd) {
    case ZIP_SOURCE_STAT:
      // No archive stands there yet: libzip starts a new one.
      return fail(ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
      if (::ftruncate(s->fd, 0) != 0 || ::lseek(s->fd, 0, SEEK_SET) < 0) return fail(ZIP_ER_WRITE, errno);
      return 0;
    case ZIP_SOURCE_WRITE: {
      const char* p = static_cast<const char*>(data);
      zip_uint64_t done = 0;
      while (done < len) {
        const ssize_t n = ::write(s->fd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(ZIP_ER_WRITE, errno);
        done += zip_uint64_t(n);
      }
      return zip_int64_t(done);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &s->error);
      if (!args) return -1;
      if (::lseek(s->fd, off_t(args->offset), args->whence) < 0) return fail(ZIP_ER_SEEK, errno);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      const off_t at = ::lseek(s->fd, 0, SEEK_CUR);
      if (at < 0) return fail(ZIP_ER_TELL, errno);
      return zip_int64_t(at);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_REMOVE:  // the file is the caller's: it is named or dropped by zip_dir
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      return fail(ZIP_ER_OPNOTSUPP, 0);
  }
}

[[noreturn]] void throw_zip_error(zip_error_t* e) {
  Error failure(zip_error_strerror(e));
  zip_error_fini(e);
  throw failure;
}

// A new, empty archive that writes into `fd`.
zip_t* open_output(int fd) {
  zip_error_t err;
  zip_error_init(&err);
  auto* state = new OutputSource{fd};
  zip_error_init(&state->error);
  zip_source_t* src = zip_source_function_create(output_source_cb, state, &err);
  if (!src) {
    zip_error_fini(&state->error);
    delete state;
    throw_zip_error(&err);
  }
  zip_t* za = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    zip_source_free(src);
    throw_zip_error(&err);
  }
  zip_error_fini(&err);
  return za;
}

}  // namespace

namespace {

// Writes the archive of `sources` into `out`, synced.
void write_archive(const ZipSources& sources, fs::TempFile& out) {
  zip_t* za = open_output(out.fd());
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
    // libzip writes nothing for an archive without entries: its end record alone is one.
    zip_discard(za);
    static constexpr char kEnd[22] = {'P', 'K', 5, 6};
    out.write(std::string_view(kEnd, sizeof kEnd));
  } else if (zip_close(za) != 0) {
    Error failure(writer_error(za));
    zip_discard(za);
    throw failure;
  }
  out.sync();
}

}  // namespace

void zip_dir(const ZipSources& sources, const sfs::path& destination) {
  const sfs::path parent = destination.parent_path();
  if (!parent.empty()) fs::create_dirs(parent);
  // A new file of our own in the destination's folder, nameless while it is written where the file
  // system allows: no other name there is opened, replaced or left behind.
  fs::TempFile out(destination, "zip", 0666, fs::TempFile::Naming::unnamed);
  write_archive(sources, out);
  out.commit();
  fs::sync_folder_of(destination);
}

sfs::path zip_dir_new(const ZipSources& sources, const sfs::path& folder, const std::string& stem) {
  fs::create_dirs(folder);
  const sfs::path first = folder / (stem + ".zip");
  fs::TempFile out(first, "zip", 0666, fs::TempFile::Naming::unnamed);
  write_archive(sources, out);
  test_pause_point("archive-written");
  // Each name is taken without replacing, so two archives named at once both stay.
  for (int n = 1; n <= kMaxSameNames; ++n) {
    const sfs::path name = n == 1 ? first : folder / fmt::format("{} ({}).zip", stem, n);
    if (out.commit_as_new(name)) {
      fs::sync_folder_of(name);
      return name;
    }
  }
  throw os_error(EEXIST);
}

}  // namespace cv::backups
