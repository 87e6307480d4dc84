// The local-file protocol's rules: scope, URL escapes, byte ranges and types.
#include "shell/file_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "support/test_support.hpp"

namespace cv::shell {
namespace {

namespace stdfs = std::filesystem;

// Where the file the scope would serve for `requested` lies.
std::optional<stdfs::path> resolve(const FileScope& scope, const stdfs::path& requested) {
  auto file = scope.open(requested);
  if (!file) return std::nullopt;
  return std::move(file->path);
}

TEST(FileScope, ServesOnlyRegularFilesInsideAllowedFolders) {
  test::TempDir root;
  auto allowed = root / "data";
  test::write_text(allowed / "instances" / "a" / "shot.png", "png");
  test::write_text(root / "secret.json", "{}");
  test::write_text(root / "picked.png", "png");
  stdfs::create_symlink(root / "secret.json", allowed / "link.json");
  FileScope scope;
  scope.allow_dir(allowed);
  scope.allow_file(root / "picked.png");
  scope.allow_dir(root / "later");

  EXPECT_EQ(resolve(scope, allowed / "instances" / "a" / "shot.png"),
            stdfs::canonical(allowed / "instances/a/shot.png"));
  EXPECT_EQ(resolve(scope, root / "picked.png"), stdfs::canonical(root / "picked.png"));
  for (const auto& refused : {root / "secret.json", allowed / "link.json", allowed / "instances",
                              allowed / "instances" / ".." / ".." / "secret.json", allowed / "missing.png",
                              stdfs::path("data/instances/a/shot.png")}) {
    EXPECT_FALSE(resolve(scope, refused)) << refused;
  }
  // A folder allowed before it exists serves once it does.
  test::write_text(root / "later" / "clip.mp4", "mp4");
  EXPECT_TRUE(resolve(scope, root / "later" / "clip.mp4"));
  // Folders asked at each request follow a moved data folder.
  test::write_text(root / "moved" / "a.png", "png");
  EXPECT_FALSE(resolve(scope, root / "moved" / "a.png"));
  stdfs::path current = root / "moved";
  scope.set_dynamic_dirs([&] { return std::vector<stdfs::path>{current}; });
  EXPECT_TRUE(resolve(scope, root / "moved" / "a.png"));
  current = root / "elsewhere";
  EXPECT_FALSE(resolve(scope, root / "moved" / "a.png"));
  // A sibling whose name merely starts like the folder is outside.
  test::write_text(root / "database" / "x.png", "png");
  EXPECT_FALSE(resolve(scope, root / "database" / "x.png"));
  // A hard link inside an allowed folder is a second name of a file from anywhere: refused there,
  // while a file the user picked is served whatever its links.
  stdfs::create_hard_link(root / "secret.json", allowed / "hard.png");
  stdfs::create_hard_link(root / "picked.png", allowed / "picked-too.png");
  EXPECT_FALSE(resolve(scope, allowed / "hard.png"));
  EXPECT_FALSE(resolve(scope, allowed / "picked-too.png"));
  EXPECT_EQ(resolve(scope, root / "picked.png"), stdfs::canonical(root / "picked.png"));
}

// The clips folder: its clips and thumbnails are served, nothing beside it, and a folder the user
// has moved away from stops being served.
TEST(FileScope, ClipsFolderIsReplacedWhenItMoves) {
  test::TempDir root;
  auto first = root / "Clips";
  auto second = root / "Elsewhere" / "Clips";
  test::write_text(first / "Survival" / "a.mp4", "mp4");
  test::write_text(first / ".thumbs" / "a.jpg", "jpg");
  test::write_text(second / "b.mp4", "mp4");
  test::write_text(root / "beside.mp4", "mp4");
  test::write_text(root / "Clips-old" / "c.mp4", "mp4");
  stdfs::create_symlink(root / "beside.mp4", first / "link.mp4");
  FileScope scope;

  scope.set_named_dir("clips", first);
  EXPECT_TRUE(resolve(scope, first / "Survival" / "a.mp4"));
  EXPECT_TRUE(resolve(scope, first / ".thumbs" / "a.jpg"));
  for (const auto& refused : {root / "beside.mp4", first / "link.mp4", root / "Clips-old" / "c.mp4",
                              first / ".." / "beside.mp4", second / "b.mp4"}) {
    EXPECT_FALSE(resolve(scope, refused)) << refused;
  }

  scope.set_named_dir("clips", second);
  EXPECT_TRUE(resolve(scope, second / "b.mp4"));
  EXPECT_FALSE(resolve(scope, first / "Survival" / "a.mp4"));
  EXPECT_FALSE(resolve(scope, first / ".thumbs" / "a.jpg"));
  // Other named folders and fixed ones are left alone; an empty folder takes the name away.
  scope.set_named_dir("other", first);
  EXPECT_TRUE(resolve(scope, first / "Survival" / "a.mp4"));
  scope.set_named_dir("clips", "");
  EXPECT_FALSE(resolve(scope, second / "b.mp4"));
}

// A local process swaps a clip's name between the clip and a link to the account file (inside the
// served data folder) while the page fetches it again and again: what is served is the clip or
// nothing, never the tokens.
TEST(FileScope, ServesTheCheckedFileWhileItsNameIsSwappedForALink) {
  test::TempDir root;
  const auto clips = root / "Clips";
  const auto data = root / "data";
  test::write_text(data / "accounts.json", "tokens");
  stdfs::create_directories(clips);
  FileScope scope;
  scope.allow_dir(data);
  scope.set_named_dir("clips", clips);

  const auto clip = clips / "race.mp4";
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    const auto fresh = (clips / ".fresh").string(), link = (clips / ".link").string();
    while (!stop) {
      test::write_text(clips / ".fresh", "clip");
      std::rename(fresh.c_str(), clip.c_str());
      (void)!::symlink((data / "accounts.json").c_str(), link.c_str());
      std::rename(link.c_str(), clip.c_str());
    }
  });
  const std::string url = percent_encode_path(clip.string());
  int served = 0;
  for (int i = 0; i < 3000; ++i) {
    auto file = open_for_request(scope, url);
    if (!file) continue;
    std::string body(64, '\0');
    const ssize_t n = ::pread(file->fd.get(), body.data(), body.size(), 0);
    body.resize(n < 0 ? 0 : size_t(n));
    EXPECT_EQ(body, "clip");
    EXPECT_EQ(file->path, stdfs::canonical(clips) / "race.mp4");
    ++served;
  }
  stop = true;
  racer.join();
  RecordProperty("served", served);
  // Once the name settles on the clip, it is served.
  test::write_text(clip.string() + ".new", "clip");
  stdfs::rename(clip.string() + ".new", clip);
  EXPECT_TRUE(open_for_request(scope, url));
  EXPECT_FALSE(open_for_request(scope, percent_encode_path((data / "accounts.json").string())));
}

TEST(PercentDecode, Escapes) {
  EXPECT_EQ(percent_decode("/a%20b/%C5%BE.png"), "/a b/ž.png");
  EXPECT_EQ(percent_decode("/100%25"), "/100%");
  for (const char* bad : {"/a%2", "/a%zz", "/a%00b", "%"}) EXPECT_FALSE(percent_decode(bad)) << bad;
  EXPECT_EQ(percent_encode_path("/a b/#%ž"), "/a%20b/%23%25%C5%BE");
  EXPECT_EQ(percent_decode(percent_encode_path("/x y/ž#")), "/x y/ž#");
}

TEST(ByteRanges, Table) {
  struct Case {
    const char* header;
    uint64_t size;
    std::optional<std::pair<uint64_t, uint64_t>> range;
    bool unsatisfiable;
  };
  using R = std::pair<uint64_t, uint64_t>;
  for (const auto& c :
       {Case{"bytes=0-99", 1000, R{0, 99}, false}, Case{"bytes=500-", 1000, R{500, 999}, false},
        Case{"bytes=-100", 1000, R{900, 999}, false}, Case{"bytes=-5000", 1000, R{0, 999}, false},
        Case{"bytes=900-5000", 1000, R{900, 999}, false}, Case{"bytes=1000-", 1000, std::nullopt, true},
        Case{"bytes=5-1", 1000, std::nullopt, false}, Case{"bytes=0-1,5-9", 1000, std::nullopt, false},
        Case{"items=0-1", 1000, std::nullopt, false}, Case{"bytes=x-1", 1000, std::nullopt, false}}) {
    bool unsat = false;
    auto r = parse_range(c.header, c.size, &unsat);
    EXPECT_EQ(unsat, c.unsatisfiable) << c.header;
    EXPECT_EQ(r ? std::optional<R>(R{r->start, r->end}) : std::nullopt, c.range) << c.header;
  }
}

TEST(Mime, ByExtension) {
  EXPECT_EQ(mime_for_path("/assets/index-abc.js"), "text/javascript");
  EXPECT_EQ(mime_for_path("/a/B.PNG"), "image/png");
  EXPECT_EQ(mime_for_path("/clips/x.mp4"), "video/mp4");
  EXPECT_EQ(mime_for_path("/a/.hidden"), "application/octet-stream");
  EXPECT_EQ(mime_for_path("/a/noext"), "application/octet-stream");
  for (const char* served : {"/a.png", "/b.JPG", "/c.webp", "/d.mp4", "/e.webm", "/f.ogg"}) {
    EXPECT_TRUE(is_media_type(mime_for_path(served))) << served;
  }
  for (const char* refused : {"/accounts.json", "/launcher.log", "/x.html", "/y.js", "/noext"}) {
    EXPECT_FALSE(is_media_type(mime_for_path(refused))) << refused;
  }
}

}  // namespace
}  // namespace cv::shell
