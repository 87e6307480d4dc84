/*
 * Builds picture files in memory as byte strings: PNGs are put together chunk by chunk around a
 * zlib stream, and JPEGs go through libjpeg. Both JPEG entry points share one encoder and differ
 * in the scan script and the pixels they ask for. A libjpeg error becomes an exception that
 * reaches the caller after the encoder is destroyed.
 */
#include "support/pictures/pictures.hpp"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace cv::test {

namespace {

// PNG stores integers with the highest byte first: 258 becomes 0, 0, 1, 2.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The length counts the data alone, while the CRC covers the type and the data; an empty IEND has
// length 0 and a CRC over its four letters.
std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return be32(uint32_t(data.size())) + body +
         be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// libjpeg requires that error_exit does not return, and its default handler ends the process;
// throwing hands control to the catch block in jpeg() instead.
[[noreturn]] void jpeg_failed(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  throw std::runtime_error(std::string("writing a JPEG: ") + text);
}

// A negative `component` makes one scan that interleaves components 0, 1 and 2. `first` and `last`
// bound the coefficients sent; `ah` and `al` are the previous and the new lowest bit position.
jpeg_scan_info scan(int component, int first, int last, int ah, int al) {
  jpeg_scan_info s{};
  s.comps_in_scan = component < 0 ? 3 : 1;
  for (int c = 0; c < s.comps_in_scan; ++c) s.component_index[c] = component < 0 ? c : component;
  s.Ss = first;
  s.Se = last;
  s.Ah = ah;
  s.Al = al;
  return s;
}

// `script`: none for a baseline picture, empty for libjpeg's progressive one. `grain`: a gradient
// under noise, so that the picture packs like a photograph; else one colour, which packs smallest.
std::string jpeg(int width, int height, const std::optional<std::vector<jpeg_scan_info>>& script,
                 bool grain) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  err.error_exit = jpeg_failed;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_create_compress(&info);
  try {
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    if (script && script->empty()) {
      jpeg_simple_progression(&info);
    } else if (script) {
      // The encoder keeps this pointer instead of a copy, so the script must live until
      // compression has finished.
      info.scan_info = script->data();
      info.num_scans = int(script->size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * 3);
    uint32_t noise = 2463534242u;
    while (info.next_scanline < info.image_height) {
      const int y = int(info.next_scanline);
      for (int x = 0; x < width; ++x) {
        int rgb[] = {200, 120, 40};
        if (grain) {
          rgb[0] = x * 255 / std::max(1, width - 1), rgb[1] = y * 255 / std::max(1, height - 1);
          for (int& v : rgb) {
            // A xorshift generator with a fixed seed gives the same picture on every run; the step
            // below shifts each channel by -24 to 24 and keeps it within 0 to 255.
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            v = std::clamp(v + int(noise % 49) - 24, 0, 255);
          }
        }
        for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + size_t(c)] = JSAMPLE(rgb[c]);
      }
      JSAMPROW rows[] = {row.data()};
      jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
  } catch (...) {
    jpeg_destroy_compress(&info);
    free(out);
    throw;
  }
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  free(out);
  return bytes;
}

}  // namespace

std::string zero_png(uint32_t width, uint32_t height, std::optional<uint32_t> rows) {
  const uint32_t written = rows ? std::min(*rows, height) : height;
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  // Pixels round up to whole bytes: a width of 9 takes 2 bytes, so its row is 3 bytes long.
  const std::string row(1 + (size_t(width) + 7) / 8, '\0');  // filter byte, then the pixels
  std::string packed;
  std::vector<char> out(1 << 16);
  // The extra pass at `r == written` feeds no input and only finishes the stream, which therefore
  // ends properly even with no rows at all.
  for (uint32_t r = 0; r <= written; ++r) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = r < written ? uInt(row.size()) : 0;
    // A full output buffer may mean that more output is waiting, so deflate runs again until it
    // leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = uInt(out.size());
      deflate(&z, r < written ? Z_NO_FLUSH : Z_FINISH);
      packed.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  // Bit depth 1, grey, no interlace.
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         png_chunk("IHDR", be32(width) + be32(height) + std::string{1, 0, 0, 0, 0}) +
         png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

std::string jpeg_in_scans(int width, int height, int scans) {
  if (scans <= 1) return jpeg(width, height, std::nullopt, false);
  // Three components with 63 AC coefficients each give 189; at 11 passes that is 2079 scans, plus
  // the DC scan.
  constexpr int kCoefficients = 3 * 63;
  constexpr int kMostPasses = 11;  // successive approximation of 8-bit samples: Al from 10 down to 0
  const int rest = scans - 1;
  if (rest > kCoefficients * kMostPasses) throw std::invalid_argument("too many scans for one JPEG");
  std::vector<jpeg_scan_info> script{scan(-1, 0, 0, 0, 0)};
  for (int i = 0; i < kCoefficients; ++i) {
    // Spreads the scans evenly, with the remainder going to the first coefficients: for 200 scans
    // `rest` is 199, so the first 10 coefficients get two passes and the others one.
    const int passes = rest / kCoefficients + (i < rest % kCoefficients ? 1 : 0);
    if (passes == 0) break;
    const int component = i % 3, k = 1 + i / 3;
    script.push_back(scan(component, k, k, 0, passes - 1));
    // Each refinement adds one lower bit, so three passes have the (Ah, Al) pairs (0,2), (2,1) and
    // (1,0).
    for (int bit = passes - 1; bit > 0; --bit) script.push_back(scan(component, k, k, bit, bit - 1));
  }
  return jpeg(width, height, script, false);
}

std::string progressive_jpeg(int width, int height) {
  return jpeg(width, height, std::vector<jpeg_scan_info>{}, true);
}

}  // namespace cv::test
