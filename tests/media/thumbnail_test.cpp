// Cover thumbnails: what a picture's header declares is judged before the decoder sees a byte.
#include "media/thumbnail.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/hash.hpp"
#include "support/pictures/pictures.hpp"
#include "support/test_support.hpp"

namespace cv::media {
namespace {

// A copy of `jpeg` whose frame header declares `width`x`height`.
std::string with_jpeg_size(std::string jpeg, uint16_t width, uint16_t height) {
  for (size_t at = 2; at + 9 < jpeg.size();) {
    const auto marker = uint8_t(jpeg[at + 1]);
    if (marker == 0xc0 || marker == 0xc2) {
      jpeg[at + 5] = char(height >> 8), jpeg[at + 6] = char(height);
      jpeg[at + 7] = char(width >> 8), jpeg[at + 8] = char(width);
      return jpeg;
    }
    at += 2 + (size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]));
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A picture past the caps is refused from its header alone: a PNG that declares billions of
// pixels over rows of zeros (its loader would inflate every row before giving up), and a JPEG of
// more scans than a cover has (its decoder would draw the whole picture again for each). Pictures
// within them are decoded as before.
TEST(MediaThumbnail, PicturesPastTheCapsAreRefusedBeforeAnyPixelIsDecoded) {
  std::atomic<int> decodes{0};
  const test::ScopedTestStep counted("art-decode", [&](std::string_view) { ++decodes; });
  const std::string png = test::zero_png(300, 200);
  const std::string png_without_header = png.substr(0, 8) + png.substr(8 + 12 + 13);
  const struct {
    const char* what;
    std::string bytes;
    const char* thumb;  // the data URL's start, or none
  } cases[] = {
      {"an ordinary PNG", png, "data:image/jpeg;base64,"},
      {"a baseline JPEG", test::jpeg_in_scans(300, 200, 1), "data:image/jpeg;base64,"},
      {"a progressive JPEG", test::progressive_jpeg(300, 200), "data:image/jpeg;base64,"},
      {"a JPEG of as many scans as the cap", test::jpeg_in_scans(64, 64, kMaxArtScans),
       "data:image/jpeg;base64,"},
      {"a PNG of 160000x160000", test::zero_png(160000, 160000, 16), nullptr},
      {"a PNG just past the cap", test::zero_png(5000, 5001, 16), nullptr},
      {"a JPEG of one scan past the cap", test::jpeg_in_scans(64, 64, kMaxArtScans + 1), nullptr},
      {"a JPEG of 1000 scans", test::jpeg_in_scans(64, 64, 1000), nullptr},
      {"a JPEG that declares 6000x5000", with_jpeg_size(test::jpeg_in_scans(64, 64, 1), 6000, 5000), nullptr},
      {"a PNG without its header", png_without_header, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    decodes = 0;
    const auto thumb = thumbnail_of_image(c.bytes);
    if (c.thumb) {
      ASSERT_TRUE(thumb.has_value());
      EXPECT_TRUE(thumb->starts_with(c.thumb));
    } else {
      EXPECT_FALSE(thumb.has_value());
    }
    if (counted.held()) {
      EXPECT_EQ(decodes, c.thumb ? 1 : 0);
    }
  }

  // The same rule for a cover sent inside its address (one too long to pass unchanged), and for a
  // file.
  decodes = 0;
  const std::string huge = test::zero_png(160000, 160000, 4096);
  ASSERT_GT(huge.size(), kSmallArtUrl);
  EXPECT_EQ(art_thumbnail_for_url("data:image/png;base64," + hash::base64_encode(huge)), std::nullopt);
  const test::TempDir dir;
  test::write_text(dir / "scans.jpg", test::jpeg_in_scans(64, 64, 1000));
  EXPECT_EQ(art_thumbnail_for_url("file://" + (dir / "scans.jpg").string()), std::nullopt);
  if (counted.held()) {
    EXPECT_EQ(decodes, 0);
  }
}

}  // namespace
}  // namespace cv::media
