/*
 * Checks how native libraries are unpacked from jars into one flat folder. Each test builds small
 * zip files in a temporary folder, calls extract_natives and looks at the names, contents and
 * times of what is left. Much of it concerns what is already in the target: complete files stay,
 * short ones are replaced, and links are not written through. The remaining tests cover oversized
 * entries and jars or folders that cannot be used.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "minecraft/libraries.hpp"
#include "platform/error.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::minecraft {
namespace {

namespace stdfs = std::filesystem;

class Natives : public ::testing::Test {
 protected:
  test::TempDir dir;
  stdfs::path target = dir / "natives";
  stdfs::path jar(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    auto p = dir / name;
    test::write_text(p, test::make_zip(entries));
    return p;
  }
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(target)) out.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Natives, FlattensSkipsMetaInfAndKeepsWhatIsThere) {
  // Only the last part of an entry's name is kept, so ../../escape.so becomes escape.so inside the
  // target. The META-INF file, the folder entry and dir/.., whose last part is not a file name,
  // give nothing.
  auto a = jar("a.jar", {{"META-INF/MANIFEST.MF", "m"},
                         {"linux/", ""},
                         {"linux/x64/liblwjgl.so", "lwjgl code"},
                         {"libopenal.so", "openal"},
                         {"../../escape.so", "flattened"},
                         {"dir/..", "not a name"}});
  extract_natives({a}, target);
  EXPECT_EQ(listing(), (std::vector<std::string>{"escape.so", "liblwjgl.so", "libopenal.so"}));
  EXPECT_EQ(test::read_text(target / "liblwjgl.so"), "lwjgl code");
  EXPECT_FALSE(stdfs::exists(dir / "escape.so"));

  // A second run changes nothing; a file of the right size is never rewritten.
  test::write_text(target / "libopenal.so", "OPENAL");
  auto before = stdfs::last_write_time(target / "liblwjgl.so");
  extract_natives({a}, target);
  EXPECT_EQ(test::read_text(target / "libopenal.so"), "OPENAL");
  EXPECT_EQ(stdfs::last_write_time(target / "liblwjgl.so"), before);
}

TEST_F(Natives, ShortFileIsWrittenAgain) {
  auto a = jar("a.jar", {{"linux/x64/liblwjgl.so", "lwjgl code"}});
  stdfs::create_directories(target);
  // 5 of the 10 bytes, so the size gives it away.
  test::write_text(target / "liblwjgl.so", "lwjgl");  // cut short by an earlier failure
  extract_natives({a}, target);
  EXPECT_EQ(test::read_text(target / "liblwjgl.so"), "lwjgl code");
}

TEST_F(Natives, FirstEntryOfANameWins) {
  // Two entries flattened to one name: the first jar's file stays, run after run.
  auto a = jar("a.jar", {{"linux/x64/libshared.so", "first"}});
  // The second entry is 14 bytes and the file already there 5, so comparing sizes alone would take
  // the first jar's file for a short one and replace it. The third has the same 5 bytes in length,
  // so only its text would show a rewrite.
  auto b = jar("b.jar", {{"other/libshared.so", "second, longer"}, {"again/libshared.so", "third"}});
  extract_natives({a, b}, target);
  EXPECT_EQ(test::read_text(target / "libshared.so"), "first");
  auto before = stdfs::last_write_time(target / "libshared.so");
  extract_natives({a, b}, target);
  EXPECT_EQ(test::read_text(target / "libshared.so"), "first");
  EXPECT_EQ(stdfs::last_write_time(target / "libshared.so"), before);
}

TEST_F(Natives, NeverWritesThroughALink) {
  auto a = jar("a.jar", {{"libx.so", "x"}});
  stdfs::create_directories(target);
  // A check that follows the link finds nothing, and opening the name for writing would then
  // create outside.so.
  stdfs::create_symlink(dir / "outside.so", target / "libx.so");  // dangling
  extract_natives({a}, target);
  EXPECT_FALSE(stdfs::exists(dir / "outside.so"));
  EXPECT_TRUE(stdfs::is_symlink(target / "libx.so"));
}

// A stored zip of one entry whose directory declares `declared` bytes for a 1-byte body: 107 bytes.
std::string zip_declaring(uint32_t declared) {
  // Appends the low byte first, as zip fields are stored: 0x04034b50 in 4 bytes becomes 50 4b 03
  // 04.
  auto le = [](std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
  };
  const std::string name = "a.so", body = "x";
  const uint32_t crc = 0x8CDC1683;  // CRC-32 of "x"
  std::string local, central, end;
  le(local, 0x04034b50, 4), le(local, 20, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0, 4);
  // The stored size is the true 1 byte and the full size is the declared one. The directory record
  // below repeats both, so the two agree with each other.
  le(local, crc, 4), le(local, 1, 4), le(local, declared, 4), le(local, uint32_t(name.size()), 2),
      le(local, 0, 2);
  local += name + body;
  le(central, 0x02014b50, 4), le(central, 20, 2), le(central, 20, 2), le(central, 0, 2), le(central, 0, 2);
  le(central, 0, 4), le(central, crc, 4), le(central, 1, 4), le(central, declared, 4);
  le(central, uint32_t(name.size()), 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2),
      le(central, 0, 2);
  le(central, 0, 4), le(central, 0, 4);
  central += name;
  le(end, 0x06054b50, 4), le(end, 0, 2), le(end, 0, 2), le(end, 1, 2), le(end, 1, 2);
  // The end record holds the directory's size and its offset, which equals local.size() because
  // the local part starts at 0. In total, 30 + 4 + 1 for the local part, 46 + 4 for the directory
  // and 22 for the end make 107 bytes.
  le(end, uint32_t(central.size()), 4), le(end, uint32_t(local.size()), 4), le(end, 0, 2);
  return local + central + end;
}

TEST_F(Natives, EntriesStreamAndOneLibraryIsCapped) {
  // A body larger than any one read is written whole.
  std::string big(300 * 1024, '\0');
  // The bytes depend on their position, so a block that was lost, repeated or written in the wrong
  // place would change the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
  extract_natives({jar("big.jar", {{"linux/libbig.so", big}})}, target);
  EXPECT_EQ(test::read_text(target / "libbig.so"), big);

  // A 107-byte jar declaring 3 GiB fails at once, allocating nothing of that size and leaving nothing.
  const std::string bomb = zip_declaring(3u << 30);
  ASSERT_EQ(bomb.size(), 107u);
  test::write_text(dir / "bomb.jar", bomb);
  try {
    extract_natives({dir / "bomb.jar"}, target);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(),
              "read a.so in " + (dir / "bomb.jar").string() + ": a native library may be at most 64 MiB");
  }
  // Only the library from the first half is there; not even an empty a.so remains.
  EXPECT_EQ(listing(), (std::vector<std::string>{"libbig.so"}));
}

TEST_F(Natives, NeverWritesThroughANativesFolderThatIsALink) {
  stdfs::create_directories(dir / "elsewhere");
  // Here the target itself is the link, so a check on each file's own name would not notice it.
  stdfs::create_directory_symlink(dir / "elsewhere", target);
  try {
    extract_natives({jar("a.jar", {{"libx.so", "x"}})}, target);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "natives folder " + target.string() + " is a link; nothing is written through it");
  }
  EXPECT_TRUE(stdfs::is_empty(dir / "elsewhere"));
}

TEST_F(Natives, MissingOrBrokenJar) {
  try {
    extract_natives({dir / "missing.jar"}, target);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(),
              "open " + (dir / "missing.jar").string() + ": No such file or directory (os error 2)");
  }
  // The file opens but is not a zip, so this fails at a later step than the missing jar.
  test::write_text(dir / "bad.jar", "<html>captive portal</html>");
  EXPECT_THROW(extract_natives({dir / "bad.jar"}, target), Error);
  // A target folder that cannot be made: a regular file in its way.
  test::write_text(dir / "file", "x");
  // The jar list is empty, so the error can only come from making the folder, which happens even
  // with nothing to unpack.
  EXPECT_THROW(extract_natives({}, dir / "file" / "natives"), Error);
}

}  // namespace
}  // namespace cv::minecraft
