#pragma once
// The local-file protocol's rules, kept free of GTK so they can be tested alone: which files a
// page may load, how a request URL names a file, byte ranges and MIME types.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"

namespace cv::shell {

// A file opened for serving, judged by what was opened rather than by its name.
struct ScopedFile {
  Fd fd;
  std::filesystem::path path;  // where the opened file lies, as the kernel names it
  uint64_t size = 0;
};

// Folders (with everything below them) and single files that pages may read.
class FileScope {
 public:
  // Folders asked anew at every request, beside the fixed ones.
  void set_dynamic_dirs(std::function<std::vector<std::filesystem::path>()> dirs);
  void allow_dir(const std::filesystem::path& dir);
  void allow_file(const std::filesystem::path& file);
  // A folder held under a name (the clips folder): setting the name again replaces the folder,
  // so one the user has moved away from is no longer served.
  void set_named_dir(const std::string& name, const std::filesystem::path& dir);
  // `requested` opened once, when it is an absolute path without "..", resolves to a regular
  // file, and what was opened is an allowed file, or lies inside an allowed folder with no other
  // link to it; nullopt otherwise. A name swapped for a link after it was resolved is not
  // followed, so the bytes read from the descriptor are those of the file that was checked.
  std::optional<ScopedFile> open(const std::filesystem::path& requested) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> dirs_;
  std::vector<std::filesystem::path> files_;
  std::map<std::string, std::filesystem::path> named_;
  std::function<std::vector<std::filesystem::path>()> dynamic_;
};

// What the local-file protocol serves for the request path `url_path` (percent-escaped): a
// picture, video or sound file of the scope, opened; nullopt for anything else.
std::optional<ScopedFile> open_for_request(const FileScope& scope, std::string_view url_path);

// "%2F" style escapes decoded; nullopt for a malformed escape or an embedded NUL.
std::optional<std::string> percent_decode(std::string_view s);
// Every byte outside the unreserved set and "/" escaped.
std::string percent_encode_path(std::string_view path);

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
};
// One "bytes=a-b", "bytes=a-" or "bytes=-n" range against a file of `size` bytes. nullopt when the
// header holds no usable single range (serve the whole file); `unsatisfiable` is set when the
// range lies beyond the end (answer 416).
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size, bool* unsatisfiable);

// MIME type by file extension (case-insensitive), without parameters: WebKit compares the
// whole text, and module scripts and style sheets need their exact types.
std::string mime_for_path(std::string_view path);
// Pictures, video and sound: the only kinds the local-file protocol serves.
bool is_media_type(std::string_view mime);

}  // namespace cv::shell
