#pragma once
// Cover art made small: what a consumer that only shows a thumbnail needs, encoded once.
#include <cstddef>
#include <optional>
#include <string>

namespace cv::media {

// The longest side of a thumbnail the in-game bridge sends.
inline constexpr int kThumbnailPixels = 256;
// Pictures with more pixels than this are not decoded at all: no cover needs them, and a small
// file can declare a picture whose pixels would take gigabytes.
inline constexpr long long kMaxArtPixels = 25'000'000;
// JPEGs of more scans than this are not decoded either: the decoder draws the whole picture again
// for each scan, and a few bytes make a scan. Encoders write one for a baseline picture, about ten
// for a progressive one.
inline constexpr int kMaxArtScans = 64;
// A data URL at most this long is small enough as it is.
inline constexpr size_t kSmallArtUrl = 64 * 1024;

// The art for an "mpris:artUrl" at most `max_px` on its longer side: an http(s) URL, and a data
// URL of at most kSmallArtUrl bytes, unchanged; a PNG or JPEG file (as art_for_url reads it) or a
// longer data URL of one, decoded, scaled down (never up) and encoded again as a data URL (JPEG,
// or PNG where the picture has transparency); none otherwise. Blocking (it may read a file).
std::optional<std::string> art_thumbnail_for_url(const std::string& url, int max_px = kThumbnailPixels);

// The same for the bytes of a PNG or JPEG picture: the data URL of its thumbnail, or none when
// the bytes are no such picture, or their header declares one past kMaxArtPixels or (a JPEG) past
// kMaxArtScans; that is judged before any pixel is decoded.
std::optional<std::string> thumbnail_of_image(const std::string& bytes, int max_px = kThumbnailPixels);

}  // namespace cv::media
