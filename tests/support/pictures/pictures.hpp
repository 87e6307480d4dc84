#pragma once
// Pictures as the bytes of a file, made for the cover-art tests: ordinary covers, and the kinds a
// hostile player can publish to make a decoder work long (a PNG whose header declares billions of
// pixels over rows of zeros, a JPEG of many scans).
#include <cstdint>
#include <optional>
#include <string>

namespace cv::test {

// A black PNG of `width`x`height` (one bit of grey a pixel) whose data holds its first `rows` rows,
// all of them by default. Zeros pack about a thousandfold: 160000x160000 is a file of 3 MB.
std::string zero_png(uint32_t width, uint32_t height, std::optional<uint32_t> rows = std::nullopt);

// A JPEG of `width`x`height` in one colour (which packs smallest) in `scans` scans: 1 is a baseline JPEG;
// more make a progressive one written with one coefficient per scan after its DC scan, each
// coefficient in several passes of successive approximation when the scans outnumber the 189
// coefficients (at most 2080 scans).
std::string jpeg_in_scans(int width, int height, int scans);

// A progressive JPEG as encoders write them (libjpeg's own script: 10 scans), grainy like a
// photograph.
std::string progressive_jpeg(int width, int height);

}  // namespace cv::test
