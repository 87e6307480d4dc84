/*
 * These tests run the three file paths of the friends service against a local fake server: sending
 * a clip, opening a clip someone shared, and mirroring an offline account's skin. They check the
 * requests that reach the fake as well as the results, so a refusal that should happen locally is
 * proven by a request count of zero. Session handling differs by path: a 401 on a direct upload
 * leaves the user signed in, while one on the authenticated skin DELETE signs them out. The clip
 * cache and the cached "/skins" reply are checked through what is fetched again.
 */
#include "social/uploads.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "core/events.hpp"
#include "core/services.hpp"
#include "social/api.hpp"
#include "social/fixture.hpp"
#include "social/skin_mirror.hpp"

namespace cv::test {
namespace {

using namespace cv::social;

class SocialUploadTest : public SocialTest {};

// On Linux ru_maxrss is in KiB and is a high-water mark that does not fall, so a difference shows
// growth beyond the earlier peak.
long peak_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST_F(SocialUploadTest, TheLargestFileStreamsWithFlatMemory) {
  sign_in_at_fake();
  const auto file = home.root() / "big clip (1).mp4";
  // The file is sparse and exactly at the limit, which is still accepted; its name has spaces and
  // brackets to show the percent-encoding in the query.
  write_sparse_text(file, "", kUploadLimit, "");
  const long before = peak_rss_kib();
  const Json reply = upload_to_social(file.string());
  const long grown_mib = (peak_rss_kib() - before) / 1024;

  EXPECT_EQ(reply["size"], kUploadLimit);
  const auto req = fake.requests("POST /upload").at(0);
  EXPECT_EQ(req.query, "name=big%20clip%20%281%29.mp4");
  EXPECT_EQ(req.header("Content-Length"), std::to_string(kUploadLimit));
  EXPECT_FALSE(req.header("Content-Type"));
  // Reading the file whole would hold 300 MiB; streamed in small pieces it holds next to nothing.
  EXPECT_LT(grown_mib, 64);
}

TEST_F(SocialUploadTest, OneByteOverTheLimitIsRefusedBeforeSending) {
  sign_in_at_fake();
  const auto file = home.root() / "big.mp4";
  write_sparse_text(file, "", kUploadLimit + 1, "");
  EXPECT_EQ(error_text([&] { upload_to_social(file.string()); }), "The file is over 300 MB");
  use_language("cs");
  EXPECT_EQ(error_text([&] { upload_to_social(file.string()); }), "Soubor je větší než 300 MB");
  // Zero requests in total shows that both attempts were turned down from the file size alone.
  EXPECT_EQ(fake.server.total_requests(), 0u);
}

TEST_F(SocialUploadTest, RefusalsOfTheUploadKeepTheSession) {
  const auto file = home.root() / "a.mp4";
  write_text(file, "clip");
  EXPECT_EQ(error_text([&] { upload_to_social(file.string()); }), "You're not signed in to friends");
  const std::string token = sign_in_at_fake();
  // Error 2 is "no such file" on Linux; the local read error is passed on in the message.
  EXPECT_NE(
      error_text([&] { upload_to_social((home.root() / "missing.mp4").string()); }).find("(os error 2)"),
      std::string::npos);
  fake.expire_token(token);
  EXPECT_EQ(error_text([&] { upload_to_social(file.string()); }), "Your session expired, sign in again");
  EXPECT_TRUE(social_signed_in_uuid());  // a 401 on the upload does not sign out
}

// The pairs would collide if a name came from the last path segment, dropped punctuation, or
// ignored letter case.
TEST_F(SocialUploadTest, DifferentLinksNeverShareACacheFile) {
  const struct {
    std::string a, b;
  } cases[] = {
      {"https://x/u/", "https://x/u/%%%"},
      {"https://x/u/other.mp4?/AbC123.mp4", "https://x/u/AbC123.mp4"},
      {"https://x/u/a.mp4?t=5", "https://x/u/a.mp4t5"},
      {"https://x/u/abc", "https://x/u/abc.mp4"},
      {"https://x/u/abc", "https://x/corvane/u/abc"},
      {"https://x/u/ab", "https://x/u/AB"},
  };
  for (const auto& c : cases) {
    const std::string a = shared_clip_file_name(c.a), b = shared_clip_file_name(c.b);
    EXPECT_NE(a, b) << c.a << " / " << c.b;
    for (const std::string& name : {a, b}) {
      EXPECT_TRUE(name.ends_with(".mp4")) << name;
      // The first character that is not lowercase hex must be the dot of ".mp4": in "ab.mp4" that
      // is index 2, which is size 6 minus 4.
      EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), name.size() - 4) << name;
    }
  }
  // The name must also be repeatable, or a clip already downloaded would not be found again.
  EXPECT_EQ(shared_clip_file_name("https://x/u/abc"), shared_clip_file_name("https://x/u/abc"));
}

TEST_F(SocialUploadTest, SharedClipsComeOnlyFromTheTwoSitesAndDownloadOnce) {
  clear_event_sink();  // no application handle yet
  EXPECT_EQ(error_text([&] { open_shared_clip(fake.url() + "/u/c1"); }), "launcher not ready");
  std::vector<std::filesystem::path> opened;
  // Opening is replaced by a recorder, so no real player starts. The vector is declared first
  // because the recorder refers to it until opener is destroyed.
  ScopedServices opener(
      [&](Services& s) { s.app.open_path = [&](const std::filesystem::path& p) { opened.push_back(p); }; });
  set_event_sink([](const std::string&, const OrderedJson&) {});
  fake.server.serve("GET", "/u/c1", {.body = "MP4DATA", .content_type = "video/mp4"});
  fake.server.serve("GET", "/corvane/u/c2.mp4", {.body = "MP4DATA2", .content_type = "video/mp4"});
  fake.server.serve("GET", "/u/other.mp4", {.body = "OTHER", .content_type = "video/mp4"});

  // In turn: a foreign host, an unknown path prefix, a path without "/u/", and a scheme other than
  // HTTP.
  for (const std::string& bad :
       std::vector<std::string>{"https://elsewhere.example/u/c1", fake.url() + "/x/u/c1",
                                fake.url() + "/corvane/x", "ftp://127.0.0.1/u/c1"}) {
    EXPECT_EQ(error_text([&] { open_shared_clip(bad); }), "only shared clips can be opened") << bad;
  }
  open_shared_clip(fake.url() + "/u/c1");
  open_shared_clip(fake.url() + "/u/c1");
  open_shared_clip(fake.url() + "/corvane/u/c2.mp4");
  // A link whose query ends like another link's name still gets its own download.
  open_shared_clip(fake.url() + "/u/other.mp4?/c1");
  clear_event_sink();
  const auto cache = home.data_dir() / "cache" / "shared-clips";
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0], cache / shared_clip_file_name(fake.url() + "/u/c1"));
  EXPECT_EQ(opened[1], opened[0]);
  EXPECT_EQ(read_text(opened[0]), "MP4DATA");
  EXPECT_EQ(read_text(opened[2]), "MP4DATA2");
  EXPECT_EQ(read_text(opened[3]), "OTHER");
  // The link was opened twice but fetched once, so the second opening used the cached file.
  EXPECT_EQ(fake.server.count("/u/c1"), 1u);
  EXPECT_EQ(error_text([&] {
              set_event_sink([](const std::string&, const OrderedJson&) {});
              // The sink is needed again for this call, and the call throws; the destructor clears
              // the sink on that way out too.
              struct Clear {
                ~Clear() { clear_event_sink(); }
              } clear;
              open_shared_clip(fake.url() + "/u/missing");
            }).rfind("downloading the clip: ", 0),
            0u);
}

class SkinMirrorTest : public SocialTest {
 protected:
  auth::Account skinned(const std::string& file, const std::string& variant = "") {
    auth::Account a = offline("Alex", "u-alex");
    a.skinUrl = fake.url() + "/u/skins/" + file;
    a.skinVariant = variant;
    return a;
  }
};

// Three calls are skipped for different reasons: nobody signed in, an account of kind "msa", and a
// uuid that differs from the session's.
TEST_F(SkinMirrorTest, OnlyTheSignedInOfflineAccountIsMirrored) {
  write_text(home.data_dir() / "skins" / "abc.png", "PNG");
  auth::Account msa = skinned("abc.png");
  msa.kind = "msa";
  upload_skin_to_social(skinned("abc.png"));  // nobody signed in
  sign_in_at_fake("Alex", "u-alex");
  upload_skin_to_social(msa);
  auth::Account other = skinned("abc.png");
  other.uuid = "u-other";
  upload_skin_to_social(other);
  EXPECT_EQ(fake.server.total_requests(), 0u);
}

TEST_F(SkinMirrorTest, UploadsTheLocalFileOrAsksTheServiceToDropIt) {
  write_text(home.data_dir() / "skins" / "abc.png", "PNGBYTES");
  const std::string token = sign_in_at_fake("Alex", "u-alex");
  // The variant is compared exactly: "slim" is sent as slim=false and "SLIM" as slim=true.
  upload_skin_to_social(skinned("abc.png", "slim"));
  upload_skin_to_social(skinned("abc.png", "SLIM"));
  auto puts = fake.requests("PUT /skin");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].query, "slim=false");
  EXPECT_EQ(puts[1].query, "slim=true");
  EXPECT_EQ(puts[0].body, "PNGBYTES");
  EXPECT_FALSE(puts[0].header("Content-Type"));

  for (const std::string bad : {"a/abc.png", ".abc.png", "", "missing.png"})
    upload_skin_to_social(skinned(bad));
  auth::Account vendor = offline("Alex", "u-alex");
  vendor.skinUrl = "https://textures.minecraft.net/texture/abc";
  upload_skin_to_social(vendor);
  // Four unusable file names plus the address on another host make five DELETE requests.
  EXPECT_EQ(fake.requests("DELETE /skin").size(), 5u);

  fake.expire_token(token);
  upload_skin_to_social(skinned("abc.png"));
  EXPECT_TRUE(social_signed_in_uuid());  // the direct PUT leaves the session alone
  upload_skin_to_social(skinned("gone.png"));
  EXPECT_FALSE(social_signed_in_uuid());  // the DELETE goes through the one authenticated call
}

TEST_F(SkinMirrorTest, ARefusedUploadIsLoggedAndKeepsTheCache) {
  LogLines logs;
  write_text(home.data_dir() / "skins" / "abc.png", "PNG");
  sign_in_at_fake("Alex", "u-alex");
  fake.set_reply("/skins", Json{{"u-alex", "old"}});
  EXPECT_EQ(cached_social_get("/skins")["u-alex"], "old");
  // The fake now answers "new", so reading "old" further down proves the reply came from the
  // cache.
  fake.set_reply("/skins", Json{{"u-alex", "new"}});
  fake.set_variants({.skin_status = 413});
  upload_skin_to_social(skinned("abc.png"));
  EXPECT_EQ(logs.messages("WARN", "social"),
            std::vector<std::string>{"social: skin upload failed: The file is over 300 MB"});
  EXPECT_EQ(cached_social_get("/skins")["u-alex"], "old");
  fake.set_variants({});
  // A successful upload drops the cached "/skins" reply, and the next read fetches the new one.
  upload_skin_to_social(skinned("abc.png"));
  EXPECT_EQ(cached_social_get("/skins")["u-alex"], "new");
  // The cache is emptied here so the "new" reply is not left for a later reader.
  drop_social_cache("/skins");
}

}  // namespace
}  // namespace cv::test
