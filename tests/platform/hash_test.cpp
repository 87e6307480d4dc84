/*
 * Pins digests, base64 and UUIDs to fixed strings, so one changed output byte fails; uuid_v4 has
 * no fixed result and is matched by shape.
 */
#include "platform/hash.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "platform/error.hpp"
#include "support/test_support.hpp"

namespace cv::hash {
namespace {

TEST(Hash, KnownDigests) {
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");

  // Where the input is cut must not affect the digest.
  Sha1 sha;
  sha.update("a");
  sha.update("bc");
  EXPECT_EQ(sha.hex_digest(), sha1_hex("abc"));

  cv::test::TempDir dir;
  cv::test::write_text(dir / "f", "abc");
  EXPECT_EQ(sha1_file(dir / "f"), sha1_hex("abc"));
  try {
    sha1_file(dir / "missing");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
  }
}

TEST(Hash, Base64BothAlphabets) {
  // The explicit length keeps the NUL, where a plain C string would end after two bytes. The bytes
  // fb ff 00 give the values 62, 63, 60, 0, covering both characters that differ between the
  // alphabets.
  const std::string data("\xfb\xff\x00hello", 8);
  EXPECT_EQ(base64_encode(data), "+/8AaGVsbG8=");
  EXPECT_EQ(base64url_encode(data), "-_8AaGVsbG8");
  EXPECT_EQ(base64url_encode(data, true), "-_8AaGVsbG8=");
  EXPECT_EQ(base64_decode("+/8AaGVsbG8="), data);
  EXPECT_EQ(base64_decode(""), "");
  for (const char* bad : {"a", "ab$d", "abc==", "-_8A"}) EXPECT_THROW(base64_decode(bad), Error) << bad;
}

TEST(Hash, Uuids) {
  EXPECT_EQ(uuid_v3("OfflinePlayer:Notch"), "b50ad385-829d-3141-a216-7e7d7539ba7f");
  // The fixed 4 is the version; [89ab] is the variant.
  std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = uuid_v4(), b = uuid_v4();
  EXPECT_TRUE(std::regex_match(a, v4)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace cv::hash
