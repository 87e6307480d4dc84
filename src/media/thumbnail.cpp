#include "media/thumbnail.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

#include "media/state.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/test_seam.hpp"
#include "platform/text.hpp"

namespace cv::media {

namespace {

template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct Wanted {
  int max_px;
  bool refused = false;
};

// Called once the picture's size is known, before its pixels are: too many refuses it (a zero
// size ends the loader), else it is decoded straight to the thumbnail's size where the format
// allows.
void on_size(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* wanted = static_cast<Wanted*>(data);
  if (width <= 0 || height <= 0 || (long long)width * height > kMaxArtPixels) {
    wanted->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const int longest = std::max(width, height);
  if (longest <= wanted->max_px) return;
  const double scale = double(wanted->max_px) / longest;
  gdk_pixbuf_loader_set_size(loader, std::max(1, int(std::lround(width * scale))),
                             std::max(1, int(std::lround(height * scale))));
}

bool is_png(std::string_view b) { return b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8); }
bool is_jpeg(std::string_view b) { return b.substr(0, 3) == "\xff\xd8\xff"; }

uint32_t be16(std::string_view b, size_t at) { return uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]); }
uint32_t be32(std::string_view b, size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

bool size_fits(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && (long long)width * height <= kMaxArtPixels;
}

// A PNG's size stands in its first chunk, the IHDR; a file that begins otherwise is no PNG.
bool png_fits(std::string_view b) {
  if (b.size() < 8 + 8 + 13 || be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") return false;
  return size_fits(be32(b, 16), be32(b, 20));
}

bool is_frame_marker(uint8_t m) {  // SOF0 to SOF15, less DHT, JPG and DAC
  return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
}

// A JPEG's segments walked up to its end: the frame header gives the size, and each start of
// scan one more pass of the decoder over the whole picture. The size must come before the first
// scan, as a decoder needs it.
bool jpeg_fits(std::string_view b) {
  bool sized = false;
  int scans = 0;
  size_t at = 2;
  while (at < b.size()) {
    // Anything before the next marker is skipped, as a decoder does.
    const size_t ff = b.find('\xff', at);
    if (ff == std::string_view::npos) break;
    at = ff;
    while (at < b.size() && uint8_t(b[at]) == 0xff) ++at;  // fill bytes
    if (at >= b.size()) break;
    const uint8_t marker = uint8_t(b[at++]);
    if (marker == 0xd9) break;                                                             // end of image
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;  // no length
    if (at + 2 > b.size()) break;
    const size_t length = be16(b, at);
    if (length < 2 || at + length > b.size()) break;  // cut short: the decoder stops there too
    if (is_frame_marker(marker)) {
      // Precision, height, width; a height of zero would come later (DNL), which no decoder here takes.
      if (sized || length < 7 || !size_fits(be16(b, at + 5), be16(b, at + 3))) return false;
      sized = true;
    } else if (marker == 0xda) {
      if (!sized || ++scans > kMaxArtScans) return false;
      // The entropy-coded data runs to the next marker that is neither a stuffed 0xff nor a restart.
      size_t data = at + length;
      for (;;) {
        data = b.find('\xff', data);
        if (data == std::string_view::npos || data + 1 >= b.size()) return true;
        const uint8_t next = uint8_t(b[data + 1]);
        if (next != 0x00 && next != 0xff && !(next >= 0xd0 && next <= 0xd7)) break;
        ++data;
      }
      at = data;
      continue;
    }
    at += length;
  }
  return sized;
}

}  // namespace

std::optional<std::string> thumbnail_of_image(const std::string& bytes, int max_px) {
  // Only the two formats players hand out, each to its own loader: nothing else is ever sniffed
  // and decoded.
  const char* type = is_png(bytes) ? "png" : is_jpeg(bytes) ? "jpeg" : nullptr;
  if (!type || max_px <= 0) return std::nullopt;
  // Judged from the header before the loader sees a byte: a loader told to stop once it knows the
  // size still inflates every row given to it, and a JPEG decoder draws the whole picture again
  // for each scan.
  if (!(*type == 'p' ? png_fits(bytes) : jpeg_fits(bytes))) return std::nullopt;
  test_step("art-decode", type);
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, nullptr));
  if (!loader) return std::nullopt;
  Wanted wanted{max_px};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size), &wanted);
  const bool read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                            bytes.size(), nullptr);
  // Closed in any case: a loader left open warns when it goes.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!read || !closed || wanted.refused) return std::nullopt;
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!decoded) return std::nullopt;
  // Formats that cannot decode to a size give the whole picture: scaled here.
  GPtr<GdkPixbuf> scaled;
  const int w = gdk_pixbuf_get_width(decoded), h = gdk_pixbuf_get_height(decoded);
  if (std::max(w, h) > max_px) {
    const double scale = double(max_px) / std::max(w, h);
    scaled.reset(gdk_pixbuf_scale_simple(decoded, std::max(1, int(std::lround(w * scale))),
                                         std::max(1, int(std::lround(h * scale))), GDK_INTERP_BILINEAR));
    if (!scaled) return std::nullopt;
  }
  GdkPixbuf* picture = scaled ? scaled.get() : decoded;
  const bool alpha = gdk_pixbuf_get_has_alpha(picture);
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved =
      alpha ? gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "png", nullptr, nullptr)
            : gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "jpeg", nullptr, "quality", "85", nullptr);
  if (!saved) return std::nullopt;
  const std::string encoded(buffer, size);
  g_free(buffer);
  return std::string(alpha ? "data:image/png;base64," : "data:image/jpeg;base64,") +
         hash::base64_encode(encoded);
}

std::optional<std::string> art_thumbnail_for_url(const std::string& url, int max_px) {
  const std::string_view u = url;
  if (text::starts_with(u, "http://") || text::starts_with(u, "https://")) return url;
  if (text::starts_with(u, "data:")) {
    if (url.size() <= kSmallArtUrl) return url;
    // "data:<type>;base64,<bytes>": a picture too large to send in every reply.
    const size_t comma = u.find(',');
    if (comma == std::string_view::npos || !text::ends_with(u.substr(0, comma), ";base64"))
      return std::nullopt;
    const std::string_view payload = u.substr(comma + 1);
    if (payload.size() / 4 * 3 > kMaxArtBytes) return std::nullopt;
    std::string bytes;
    try {
      bytes = hash::base64_decode(payload);
    } catch (const Error&) {
      return std::nullopt;
    }
    return thumbnail_of_image(bytes, max_px);
  }
  auto bytes = art_file_bytes(url);
  if (!bytes) return std::nullopt;
  return thumbnail_of_image(*bytes, max_px);
}

}  // namespace cv::media
