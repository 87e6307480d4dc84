/*
 * Reads entries from a zip archive through libzip, without ever writing to it. Opening yields a
 * handle that owns the archive until destroyed; listing, lookup and extraction all go through that
 * handle. Entry names are handled as raw bytes, so a name from the listing can be passed back for
 * lookup unchanged. Failures come back as empty optionals rather than exceptions from libzip.
 */
#include "content/jar.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>

namespace cv::content {

namespace {
// Counts successful opens across all threads and never falls when a Jar closes; relaxed order
// suffices because no other data depends on it.
std::atomic<uint64_t> g_opened{0};
}

struct Jar::Impl {
  zip_t* zip = nullptr;
  ~Impl() {
    if (zip) zip_discard(zip);
  }
  // Copies the view to get the terminating NUL libzip needs; a missing name gives a negative
  // index.
  zip_int64_t locate(std::string_view name) const {
    return zip_name_locate(zip, std::string(name).c_str(), ZIP_FL_ENC_RAW);
  }
};

Jar::Jar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Jar::~Jar() = default;
// A moved-from Jar holds a null impl_, so it may only be destroyed or assigned to.
Jar::Jar(Jar&&) noexcept = default;
Jar& Jar::operator=(Jar&&) noexcept = default;

std::optional<Jar> Jar::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int err = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &err);
  // libzip owns the descriptor only once zip_fdopen succeeds, so the failure path must close it
  // here.
  if (!z) {
    ::close(fd);
    return std::nullopt;
  }
  g_opened.fetch_add(1, std::memory_order_relaxed);
  auto impl = std::make_unique<Impl>();
  impl->zip = z;
  return Jar(std::move(impl));
}

uint64_t Jar::opened_count() { return g_opened.load(std::memory_order_relaxed); }

std::vector<std::string> Jar::names() const {
  std::vector<std::string> out;
  const zip_int64_t n = zip_get_num_entries(impl_->zip, 0);
  out.reserve(size_t(n > 0 ? n : 0));
  for (zip_int64_t i = 0; i < n; ++i) {
    if (const char* name = zip_get_name(impl_->zip, zip_uint64_t(i), ZIP_FL_ENC_RAW)) out.emplace_back(name);
  }
  return out;
}

bool Jar::has(std::string_view name) const { return impl_->locate(name) >= 0; }

// An empty entry gives an empty string, not nullopt. With max_bytes 20000, an entry of 20000 bytes
// is returned and one of 20001 refused.
std::optional<std::string> Jar::read(std::string_view name, uint64_t max_bytes) const {
  const zip_int64_t index = impl_->locate(name);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->zip, zip_uint64_t(index), 0, &st) != 0) return std::nullopt;
  if ((st.valid & ZIP_STAT_SIZE) && st.size > max_bytes) return std::nullopt;
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(impl_->zip, zip_uint64_t(index), 0),
                                                      zip_fclose);
  if (!f) return std::nullopt;
  std::string out;
  // Reserving after the size check keeps a huge declared size from causing a huge allocation.
  if (st.valid & ZIP_STAT_SIZE) out.reserve(size_t(st.size));
  char buf[16384];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    // A read error drops the bytes gathered so far, so callers never get a truncated entry.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The stored size may lie; the limit holds for what really comes out.
    if (out.size() + uint64_t(n) > max_bytes) return std::nullopt;
    out.append(buf, size_t(n));
  }
  return out;
}

}  // namespace cv::content
