#include "shell/file_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/text.hpp"

namespace cv::shell {

namespace stdfs = std::filesystem;

namespace {

std::optional<stdfs::path> canonical_or_none(const stdfs::path& p) {
  std::error_code ec;
  auto c = stdfs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

bool inside(const stdfs::path& base, const stdfs::path& p) {
  auto b = base.begin();
  auto i = p.begin();
  for (; b != base.end(); ++b, ++i) {
    if (b->empty()) continue;  // trailing separator of the base
    if (i == p.end() || *i != *b) return false;
  }
  return true;
}

}  // namespace

void FileScope::set_dynamic_dirs(std::function<std::vector<stdfs::path>()> dirs) {
  std::lock_guard lock(mu_);
  dynamic_ = std::move(dirs);
}

void FileScope::allow_dir(const stdfs::path& dir) {
  // Kept lexically too, so a folder created after it was allowed still resolves.
  std::lock_guard lock(mu_);
  dirs_.push_back(dir.lexically_normal());
}

void FileScope::allow_file(const stdfs::path& file) {
  std::lock_guard lock(mu_);
  files_.push_back(file.lexically_normal());
}

void FileScope::set_named_dir(const std::string& name, const stdfs::path& dir) {
  std::lock_guard lock(mu_);
  if (dir.empty())
    named_.erase(name);
  else
    named_[name] = dir.lexically_normal();
}

std::optional<ScopedFile> FileScope::open(const stdfs::path& requested) const {
  if (!requested.is_absolute()) return std::nullopt;
  for (const auto& part : requested) {
    if (part == "..") return std::nullopt;
  }
  auto real = canonical_or_none(requested);
  if (!real) return std::nullopt;
  // Opened once and judged by what was opened: a name swapped for a link after it was resolved is
  // refused rather than followed, and a folder on the way swapped meanwhile shows in where the
  // descriptor lies. Never blocks on a FIFO.
  Fd fd(::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0) return std::nullopt;
  std::error_code ec;
  const stdfs::path where = stdfs::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), ec);
  if (ec || !where.is_absolute()) return std::nullopt;
  ScopedFile out{std::move(fd), where, static_cast<uint64_t>(st.st_size)};

  std::lock_guard lock(mu_);
  for (const auto& f : files_) {
    auto cf = canonical_or_none(f);
    if (cf && *cf == where) return out;
  }
  // A file with a second name is not served from a folder: a hard link placed there could give any
  // file of the user's a place inside it.
  if (st.st_nlink != 1) return std::nullopt;
  auto dirs = dirs_;
  for (const auto& [name, d] : named_) dirs.push_back(d);
  if (dynamic_) {
    for (auto& d : dynamic_()) dirs.push_back(d.lexically_normal());
  }
  for (const auto& d : dirs) {
    // Compare the opened file's place with the resolved folder so a link inside cannot point out.
    auto cd = canonical_or_none(d);
    if (cd && inside(*cd, where)) return out;
  }
  return std::nullopt;
}

std::optional<ScopedFile> open_for_request(const FileScope& scope, std::string_view url_path) {
  auto decoded = percent_decode(url_path);
  auto file = decoded ? scope.open(*decoded) : std::nullopt;
  // Pages show pictures and media from disk; nothing else (settings, accounts) is served. The
  // type is that of the file opened, whatever name was asked for.
  if (!file || !is_media_type(mime_for_path(file->path.native()))) return std::nullopt;
  return file;
}

std::optional<std::string> percent_decode(std::string_view s) {
  auto hexval = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexval(s[i + 1]), lo = hexval(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::string percent_encode_path(std::string_view path) { return text::percent_encode(path, "/"); }

std::optional<ByteRange> parse_range(std::string_view h, uint64_t size, bool* unsatisfiable) {
  *unsatisfiable = false;
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  h = trim(h);
  if (h.substr(0, 6) != "bytes=") return std::nullopt;
  h = trim(h.substr(6));
  if (h.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: whole file
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto num = [](std::string_view v, uint64_t* out) {
    if (v.empty() || v.size() > 19) return false;
    uint64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = n;
    return true;
  };
  auto a = trim(h.substr(0, dash)), b = trim(h.substr(dash + 1));
  ByteRange r;
  if (a.empty()) {  // suffix range: the last n bytes
    uint64_t n = 0;
    if (!num(b, &n)) return std::nullopt;
    if (n == 0 || size == 0) {
      *unsatisfiable = true;
      return std::nullopt;
    }
    r.start = n >= size ? 0 : size - n;
    r.end = size - 1;
    return r;
  }
  if (!num(a, &r.start)) return std::nullopt;
  if (b.empty()) {
    r.end = size == 0 ? 0 : size - 1;
  } else {
    if (!num(b, &r.end) || r.end < r.start) return std::nullopt;
    if (r.end >= size) r.end = size == 0 ? 0 : size - 1;
  }
  if (r.start >= size) {
    *unsatisfiable = true;
    return std::nullopt;
  }
  return r;
}

std::string mime_for_path(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> table[] = {
      {"html", "text/html"},        {"htm", "text/html"},        {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},         {"json", "application/json"},
      {"map", "application/json"},  {"txt", "text/plain"},       {"log", "text/plain"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},        {"webp", "image/webp"},
      {"avif", "image/avif"},       {"ico", "image/x-icon"},     {"bmp", "image/bmp"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},     {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"mp4", "video/mp4"},        {"m4v", "video/mp4"},
      {"webm", "video/webm"},       {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},        {"ogg", "audio/ogg"},        {"wav", "audio/wav"},
      {"wasm", "application/wasm"},
  };
  for (const auto& [e, m] : table) {
    if (ext == e) return m;
  }
  return "application/octet-stream";
}

bool is_media_type(std::string_view mime) {
  for (std::string_view prefix : {"image/", "video/", "audio/"}) {
    if (mime.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace cv::shell
