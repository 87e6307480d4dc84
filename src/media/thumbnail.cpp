#include "media/thumbnail.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "media/state.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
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

}  // namespace

std::optional<std::string> thumbnail_of_image(const std::string& bytes, int max_px) {
  // Only the two formats players hand out, each to its own loader: nothing else is ever sniffed
  // and decoded.
  const char* type = is_png(bytes) ? "png" : is_jpeg(bytes) ? "jpeg" : nullptr;
  if (!type || max_px <= 0) return std::nullopt;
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
