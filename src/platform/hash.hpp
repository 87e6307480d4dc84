#pragma once
// Digests, Base64 and UUIDs (OpenSSL libcrypto underneath).
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cv::hash {

std::string sha1_hex(std::string_view data);  // 40 lower-case hex digits
std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);
std::array<unsigned char, 16> md5_raw(std::string_view data);
// Streams a file through SHA-1; throws cv::Error on read failure.
std::string sha1_file(const std::filesystem::path& path);
// Streams a file through SHA-512 (128 lower-case hex digits); throws cv::Error on read failure.
std::string sha512_file(const std::filesystem::path& path);

// Incremental SHA-1 for streamed bodies.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  void update(std::string_view data);
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string base64_encode(std::string_view data);
std::string base64url_encode(std::string_view data, bool pad = false);
std::string base64_decode(std::string_view data);  // throws cv::Error on bad input
// URL-safe Base64 without padding (RFC 4648 section 5), strict: no "=", no character outside the
// alphabet, no non-zero trailing bits; nothing on bad input.
std::optional<std::string> base64url_decode(std::string_view s);

// SipHash-1-3 of `data` under the 128-bit `key` (k0, k1): a fast keyed hash for short inputs.
using SipKey = std::array<std::uint64_t, 2>;
std::uint64_t siphash13(const SipKey& key, std::string_view data);
// A key drawn once per process from the kernel's random source, for hash tables keyed by names
// from outside: without it, names could be chosen to collide and turn every lookup into a scan.
const SipKey& process_sip_key();

// Name-based UUID v3 from MD5 of the bytes (no namespace), and a random UUID v4; both hyphenated.
std::string uuid_v3(std::string_view bytes);
std::string uuid_v4();

}  // namespace cv::hash
