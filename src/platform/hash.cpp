/*
 * Turns bytes into digests, Base64 text and UUIDs. Data in memory is hashed by one EVP_Digest
 * call, while the file digests feed an EVP context with the pieces that fs::read_chunks hands
 * over, so a file is never held whole. Both Base64 alphabets share one encoder, but the decoders
 * report bad input differently: base64_decode throws and base64url_decode returns nothing. The
 * UUID makers set the version and variant bits in sixteen bytes and share one formatter. Between
 * calls, only the SipHash key and a Sha1 object's context keep state.
 */
#include "platform/hash.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv::hash {

namespace {

std::string digest_hex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) throw Error("digest failed");
  return text::hex(out, len);
}

}  // namespace

namespace {

// `b` must lie between 1 and 63, as a shift by 64 is undefined; the rounds below use 13 to 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Assembled from the highest byte down, so the value is the same on every host and `p` needs no
// alignment: bytes 01 02 followed by zeros give 0x0201.
std::uint64_t le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  explicit SipState(const SipKey& k)
      : v0(k[0] ^ 0x736f6d6570736575ull),
        v1(k[1] ^ 0x646f72616e646f6dull),
        v2(k[0] ^ 0x6c7967656e657261ull),
        v3(k[1] ^ 0x7465646279746573ull) {}
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // The word enters v3 before the round and v0 after it. One round per word is the 1 in
  // SipHash-1-3; the three closing rounds are the 3.
  void take(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash13(const SipKey& key, std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  SipState s(key);
  std::size_t off = 0;
  for (; off + 8 <= n; off += 8) s.take(le64(p + off));
  // The closing word holds the 0 to 7 bytes left over, zeros above them and the length modulo 256
  // in its top byte, so a trailing zero byte still changes the word. It is taken even when nothing
  // is left over.
  unsigned char last[8] = {};
  if (n > off) std::memcpy(last, p + off, n - off);
  last[7] = static_cast<unsigned char>(n);
  s.take(le64(last));
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const SipKey& process_sip_key() {
  // The first caller draws the key while concurrent callers wait; if the draw throws, the next
  // call tries again.
  static const SipKey key = [] {
    SipKey k{};
    auto* out = reinterpret_cast<unsigned char*>(k.data());
    // getrandom may be interrupted or return fewer bytes than asked, so the loop runs until the
    // whole key is filled.
    for (std::size_t got = 0; got < sizeof k;) {
      const ssize_t n = ::getrandom(out + got, sizeof k - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error("random source failed", os_error(errno));
      got += std::size_t(n);
    }
    return k;
  }();
  return key;
}

std::string sha1_hex(std::string_view data) { return digest_hex(EVP_sha1(), data); }
std::string sha256_hex(std::string_view data) { return digest_hex(EVP_sha256(), data); }
std::string md5_hex(std::string_view data) { return digest_hex(EVP_md5(), data); }

std::array<unsigned char, 16> md5_raw(std::string_view data) {
  std::array<unsigned char, 16> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr) != 1)
    throw Error("digest failed");
  return out;
}

struct Sha1::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha1::Sha1() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha1(), nullptr) != 1) throw Error("digest failed");
}

Sha1::~Sha1() { EVP_MD_CTX_free(impl_->ctx); }

void Sha1::update(std::string_view data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

std::string Sha1::hex_digest() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out, &len);
  // Ready for a new stream, so a second call does not hash into a finished context.
  EVP_DigestInit_ex(impl_->ctx, EVP_sha1(), nullptr);
  return text::hex(out, len);
}

std::string sha1_file(const std::filesystem::path& path) {
  Sha1 sha;
  fs::read_chunks(path, [&](std::string_view piece) {
    sha.update(piece);
    return true;
  });
  return sha.hex_digest();
}

std::string sha512_file(const std::filesystem::path& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) throw Error("digest failed");
  fs::read_chunks(path, [&](std::string_view piece) {
    if (EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) != 1) throw Error("digest failed");
    return true;
  });
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) throw Error("digest failed");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 15];
  }
  return hex;
}

static const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

static std::string encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Without the cast, a byte of 0x80 or more could be negative and smear ones over the higher bits
  // of `v`.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = data.size() - i;
  // One byte left over gives two characters, two bytes give three; padding fills the group to
  // four, so "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (rest) {
    uint32_t v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? 2 : 1, '=');
  }
  return out;
}

std::string base64_encode(std::string_view data) { return encode(data, kStd, true); }
std::string base64url_encode(std::string_view data, bool pad) { return encode(data, kUrl, pad); }

std::optional<std::string> base64url_decode(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // A lone last character carries 6 bits, too few for a byte.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(s.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    // `acc` is never cleared: old bits fall off the top and only the lowest `bits` still count.
    // For "TQ", 12 bits come in, the upper 8 go out as "M" and 4 remain.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero, as in a canonical encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string base64_decode(std::string_view data) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  size_t len = data.size();
  size_t pads = 0;
  // Padding is optional but must complete a group of four when present: "TQ==" and "TQ" pass,
  // "TQ=" does not. A third "=" is left in the data and refused by the checks below.
  while (len > 0 && data[len - 1] == '=' && pads < 2) {
    --len;
    ++pads;
  }
  if (pads && (len + pads) % 4 != 0) throw Error("invalid Base64: bad padding");
  if (len % 4 == 1) throw Error("invalid Base64: bad length");
  std::string out;
  out.reserve(len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; ++i) {
    int v = value(data[i]);
    if (v < 0)
      throw Error(fmt::format("invalid Base64: byte {} at offset {}", int((unsigned char)data[i]), i));
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  // Keeps two texts from decoding to the same bytes: "TR" leaves 0001 over and is refused, while
  // "TQ" leaves zeros and gives "M".
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) throw Error("invalid Base64: trailing bits");
  return out;
}

static std::string format_uuid(const unsigned char* b) {
  std::string h = text::hex(b, 16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

std::string uuid_v3(std::string_view bytes) {
  auto d = md5_raw(bytes);
  // The high half of byte 6 becomes the version and the top two bits of byte 8 the variant, so
  // 0xFF turns into 0x3F and 0xBF. The other 122 bits stay as MD5 gave them, and equal input gives
  // an equal UUID.
  d[6] = (d[6] & 0x0F) | 0x30;
  d[8] = (d[8] & 0x3F) | 0x80;
  return format_uuid(d.data());
}

std::string uuid_v4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw Error("random source failed");
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return format_uuid(b);
}

}  // namespace cv::hash
