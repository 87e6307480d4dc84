/*
 * Tests how a clip is published to the social feed and how the feed is read, liked, reported and
 * cleaned of one's own clips. A local fake service keeps the requests it gets, and a shell wrapper
 * round ffmpeg notes where each run writes, so a test can compare what was made, what was sent and
 * what is left on disk. Publishing goes from the video to the poster, the uploads and the
 * announcement; a failure becomes the command's answer, except that a poster which cannot be made
 * only empties the thumb. The social session is shared state, so the fixture resets it before and
 * after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "clips/feed/publish.hpp"
#include "clips/library_fixture.hpp"
#include "social/api.hpp"
#include "social/state.hpp"
#include "support/fake_social.hpp"

namespace cv::clips {
namespace {

using test::read_text;
using test_clips::quoted;
using test_clips::run_capture;

// The top-level box types of an MP4 file, in order.
std::vector<std::string> top_boxes(const stdfs::path& file) {
  // Each box starts with a big-endian 32-bit size and a four-letter type. The size counts the
  // header too, so a box of 24 bytes with an 8-byte header is passed by seeking 16 bytes on.
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  for (;;) {
    unsigned char head[16];
    if (!in.read(reinterpret_cast<char*>(head), 8)) break;
    uint64_t size = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
    out.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    uint64_t header = 8;
    // A size of 1 means that the real size follows as 64 bits, which makes the header 16 bytes
    // long.
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(head + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
      header = 16;
    }
    // A size below the header, such as 0 for a box that runs to the end of the file, would wrap
    // around in the unsigned subtraction below. The type is already in the list by then, so the
    // last box still counts.
    if (size < header) break;
    in.seekg(std::streamoff(size - header), std::ios::cur);
  }
  return out;
}

std::string stream_entry(const stdfs::path& file, const std::string& kind, const std::string& entry) {
  // With p=0 ffprobe leaves out the section name, so several entries come back as bare values
  // joined by commas, as in "h264,1280,720". The index 0 after the kind picks the first stream of
  // that kind.
  std::string out = run_capture("/usr/bin/ffprobe -v error -select_streams " + kind +
                                ":0 -show_entries stream=" + entry + " -of csv=p=0 " + quoted(file));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(FeedUpload, TranscodesTheFirstMinuteTo720LinesWithTheIndexFirstAndAPoster) {
  test::TempDir dir;
  // 62 s of a small clip, few frames a second so the test stays quick.
  const stdfs::path clip = dir / "long.mp4";
  run_capture(
      "/usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=s=160x90:r=2:d=62 -f lavfi -i "
      "sine=f=440:d=62 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest " +
      quoted(clip));
  // Stops here if ffmpeg made no source clip, since every check below would then fail for the
  // wrong reason.
  ASSERT_TRUE(stdfs::exists(clip));
  const FeedUpload up = prepare_feed_upload(test_clips::kFfmpeg, clip.string(), dir.path());

  const std::string stem = up.video.stem().string();
  EXPECT_TRUE(stem.starts_with("corvane-feed-")) << stem;
  EXPECT_EQ(up.video.parent_path(), dir.path());
  // The poster shares the video's stem and differs only in its extension, so one random name
  // serves both files.
  EXPECT_EQ(up.poster, dir / (stem + ".jpg"));
  // The source is 160x90, and 720 lines are 8 times 90, so the width must come out as 8 times 160,
  // which is 1280.
  EXPECT_EQ(stream_entry(up.video, "v", "codec_name,width,height"), "h264,1280,720");  // scaled up
  EXPECT_EQ(stream_entry(up.video, "a", "codec_name"), "aac");
  const double secs = test_clips::probe_duration(up.video);
  // The source lasts 62 s, so a result near 60 s proves the cut. At two frames a second one frame
  // lasts 0.5 s, hence the margin above the minute.
  EXPECT_GT(secs, 59.0);
  EXPECT_LT(secs, 60.6);
  const auto boxes = top_boxes(up.video);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  EXPECT_LT(moov, mdat);  // the index first, so the page can play it while it loads

  EXPECT_TRUE(up.poster_made);
  EXPECT_EQ(stream_entry(up.poster, "v", "height"), "360");
}

// Publishes through the command registry with the service's address, the temporary folder and
// ffmpeg all pointing into the test's own sandbox. Tests change one of them at a time, mostly by
// giving the wrapper another body.
class PublishTest : public ClipsLibraryTest {
 protected:
  PublishTest() {
    // The session lives outside the fixture, so one left by an earlier test would make a
    // signed-out case look signed in.
    social::reset_social_state_for_tests();
    point(test::FakeSocial::endpoints(), fake.url());
    // TMPDIR already names this folder, but nothing has created it yet, and publishing makes its
    // private folder inside it.
    stdfs::create_directories(tmp);
    // Every ffmpeg run notes the mode and place of the folder it writes into.
    use_ffmpeg("exec /usr/bin/ffmpeg \"$@\"\n");
  }
  ~PublishTest() override { social::reset_social_state_for_tests(); }

  // ffmpeg behind a wrapper: `body` runs after the wrapper noted its output's folder.
  void use_ffmpeg(const std::string& body) {
    // The empty loop leaves the last argument in $last, which is ffmpeg's output file. Each run
    // then appends one line with the octal mode and the path of that file's folder, such as "700
    // /.../corvane-feed-...". The body can use $last as well.
    test_clips::write_script(wrapper,
                             "for last; do :; done\nd=$(/usr/bin/dirname \"$last\")\necho \"$(/usr/bin/stat "
                             "-c %a \"$d\") $d\" >> '" +
                                 folders.string() + "'\n" + body);
    // This is a local copy, so the new path takes effect only once it is set back.
    ClipsSettings s = state->settings->get();
    s.ffmpegPath = wrapper.string();
    state->settings->set(s);
  }
  void sign_in() {
    fake.add_user("Alex", "u-alex");
    // The token comes from the fake itself, so requests made with this session are known to it as
    // Alex's.
    social::install_social_session({fake.issue_token("Alex"), "u-alex", "Alex"});
  }
  Json publish_args(const stdfs::path& clip) const {
    // The path says what to publish and is not part of the announcement. The quotes in the title
    // and the percent sign in the description show whether texts reach the service properly
    // escaped and otherwise untouched.
    return {{"path", clip.string()},
            {"title", "Clutch \"1v4\""},
            {"description", "last ring, 100%"},
            {"tags", {"Bob", "Eve"}},
            {"hashtags", {"pvp", "clutch"}},
            {"durationMs", 123456},  // longer than what is published: sent as given
            {"captured", 1700000000}};
  }
  // What is left in the temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    // The walk lists folders as well as files, so a private folder left behind empty is also
    // noticed.
    for (const auto& e : stdfs::recursive_directory_iterator(tmp)) out.push_back(e.path().string());
    return out;
  }

  // The shared test clips are made before TMPDIR points into the sandbox.
  const test_clips::Fixtures& clip_fixtures = test_clips::fixtures();
  test::FakeSocial fake;
  // Has to stay above tmpdir: members are initialised in the order they are declared, and tmpdir
  // reads this path.
  stdfs::path tmp = home.root() / "tmp";
  test::ScopedEnv tmpdir{"TMPDIR", tmp.string()};
  stdfs::path wrapper = home.root() / "wrapper" / "ffmpeg";
  stdfs::path folders = home.root() / "ffmpeg-folders";
};

TEST_F(PublishTest, UploadsTheVideoAndPosterThenAnnouncesTheClipAndLeavesNothingBehind) {
  sign_in();
  const stdfs::path clip = put("Game/a.mp4");
  const Json reply = call_json("clips_publish", publish_args(clip));
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  EXPECT_EQ(reply["mine"], true);
  EXPECT_EQ(reply["ownerName"], "Alex");

  // Both files were made in one private folder of the temporary folder, gone now.
  const std::string noted = read_text(folders);
  const std::string first = noted.substr(0, noted.find('\n'));
  // ffmpeg runs twice, for the video and for the poster, and each run notes a line. Two equal
  // lines mean one shared folder; a third run or a second folder would break the match.
  EXPECT_EQ(noted, first + "\n" + first + "\n");
  // Mode 700 keeps other users of the machine out of the folder while the files are in it.
  EXPECT_TRUE(first.starts_with("700 " + (tmp / "corvane-feed-").string())) << first;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  const auto uploads = fake.requests("POST /upload");
  ASSERT_EQ(uploads.size(), 2u);
  // A missing name becomes an empty text, so the checks below fail with a message instead of an
  // exception.
  const std::string video = uploads[0].param("name").value_or("");
  const std::string poster = uploads[1].param("name").value_or("");
  EXPECT_TRUE(video.starts_with("corvane-feed-") && video.ends_with(".mp4")) << video;
  // Cutting the four characters of ".mp4" and adding ".jpg" gives the poster's name, the same
  // pairing by stem as on disk.
  EXPECT_EQ(poster, video.substr(0, video.size() - 4) + ".jpg");
  EXPECT_GT(uploads[0].body_size, 0u);
  EXPECT_GT(uploads[1].body_size, 0u);

  // The announcement: compact JSON, keys in ascending order, the page's values unchanged.
  const auto announced = fake.requests("POST /clips/publish");
  ASSERT_EQ(announced.size(), 1u);
  // Height, thumb and url are added to the page's own fields. Both addresses are the ones the
  // uploads answered with, and the whole text is compared so that an extra or renamed key shows
  // up.
  EXPECT_EQ(announced[0].body,
            R"({"captured":1700000000,"description":"last ring, 100%","durationMs":123456,)"
            R"("hashtags":["pvp","clutch"],"height":720,"tags":["Bob","Eve"],"thumb":")" +
                fake.url() + "/u/" + poster + R"(","title":"Clutch \"1v4\"","url":")" + fake.url() + "/u/" +
                video + R"("})");
}

TEST_F(PublishTest, APosterFfmpegCannotMakeLeavesTheThumbEmpty) {
  sign_in();
  // Only the poster's run has this scale filter among its arguments, so it alone fails; the
  // video's run falls through to the real ffmpeg.
  use_ffmpeg(
      "case \"$*\" in *scale=-2:360*) echo no poster >&2; exit 1;; esac\nexec /usr/bin/ffmpeg \"$@\"\n");
  const Json reply = call_json("clips_publish", publish_args(put("a.mp4")));
  EXPECT_EQ(reply["thumb"], "");
  // The video alone is uploaded, and the clip is still announced with an empty thumb.
  EXPECT_EQ(fake.requests("POST /upload").size(), 1u);
  EXPECT_EQ(fake.bodies("POST /clips/publish").at(0)["thumb"], "");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // A clip shorter than the poster's second: ffmpeg ends well without a picture.
  use_ffmpeg("exec /usr/bin/ffmpeg \"$@\"\n");
  const stdfs::path shorter = clips / "short.mp4";
  test_clips::make_clip(shorter, 1, true, 0.5);
  EXPECT_EQ(call_json("clips_publish", publish_args(shorter))["thumb"], "");
  // The fake was not cleared in between, so this counts one video from each of the two
  // publications.
  EXPECT_EQ(fake.requests("POST /upload").size(), 2u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(PublishTest, EveryFailureAnswersItsOwnTextAndRemovesTheTemporaryFolder) {
  const stdfs::path clip = put("a.mp4");
  struct Case {
    std::string what;
    std::string ffmpeg;  // the wrapper's body
    bool signed_in = true;
    int upload_status = 200;
    bool upload_without_url = false;
    bool refuse_publication = false;
    std::string error;
    // How many upload requests the service sees before the failure. A refused first upload ends
    // the work at 1, whereas an answer without an address still lets the poster go up, which makes
    // 2.
    size_t uploads = 0;
  } cases[] = {
      {"ffmpeg fails after writing part of the video",
       "echo partial > \"$last\"\necho 'Conversion failed!' >&2\nexit 1\n", true, 200, false, false,
       "Conversion failed!", 0},
      {"ffmpeg is killed", "kill -9 $$\n", true, 200, false, false, "", 0},
      {"nobody is signed in", "exec /usr/bin/ffmpeg \"$@\"\n", false, 200, false, false,
       "You're not signed in to friends", 0},
      {"the upload is refused", "exec /usr/bin/ffmpeg \"$@\"\n", true, 413, false, false,
       "The file is over 300 MB", 1},
      {"the upload gives no address", "exec /usr/bin/ffmpeg \"$@\"\n", true, 200, true, false,
       "upload returned no url", 2},
      {"the service refuses the clip", "exec /usr/bin/ffmpeg \"$@\"\n", true, 200, false, true, "bad clip",
       2},
  };
  for (const auto& c : cases) {
    // Each case starts signed out, and only those that ask for it sign in again.
    social::reset_social_state_for_tests();
    if (c.signed_in) sign_in();
    use_ffmpeg(c.ffmpeg);
    test::FakeSocial::Variants v;
    v.upload_status = c.upload_status;
    v.upload_without_url = c.upload_without_url;
    // The variants are built anew and set on every pass, so the refusal with 413 does not carry
    // over into the next case.
    fake.set_variants(v);
    if (c.refuse_publication) fake.fail_next("POST /clips/publish", 400, "bad clip");
    // Clears the earlier cases' requests, since the counts below are for this case alone.
    fake.server.clear_requests();

    // A failed command answers with its error text, so a killed ffmpeg that wrote nothing to
    // standard error gives an empty answer.
    EXPECT_EQ(call("clips_publish", publish_args(clip)), c.error) << c.what;
    EXPECT_EQ(fake.requests("POST /upload").size(), c.uploads) << c.what;
    // Only the clip refused by the service gets as far as the announcement; every other case fails
    // before it.
    EXPECT_EQ(fake.requests("POST /clips/publish").size(), c.refuse_publication ? 1u : 0u) << c.what;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.what;
    EXPECT_NE(read_text(folders).find("700 " + (tmp / "corvane-feed-").string()), std::string::npos)
        << c.what;
  }

  // Without ffmpeg nothing is made at all.
  ClipsSettings s = state->settings->get();
  // A path with no program behind it is told apart from an ffmpeg that runs and fails: it has a
  // message of its own.
  s.ffmpegPath = (home.root() / "missing-ffmpeg").string();
  state->settings->set(s);
  EXPECT_EQ(call("clips_publish", publish_args(clip)), "ffmpeg not found");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(PublishTest, ArgumentsOfTheWrongTypeAreRefusedBeforeAnythingRuns) {
  sign_in();
  Json args = publish_args(put("a.mp4"));
  // A fraction where whole milliseconds belong. The cases after it give a lone text for the list
  // of tags and a negative number for an offset.
  args["durationMs"] = 1.5;
  EXPECT_TRUE(
      call("clips_publish", args).starts_with("invalid args `durationMs` for command `clips_publish`: "));
  args = publish_args(put("a.mp4"));
  args["tags"] = "Bob";
  EXPECT_TRUE(call("clips_publish", args).starts_with("invalid args `tags` for command `clips_publish`: "));
  EXPECT_TRUE(call("clips_feed", Json{{"offset", -1}, {"hashtag", ""}, {"player", ""}, {"mine", false}})
                  .starts_with("invalid args `offset` for command `clips_feed`: "));
  // The wrapper creates this file on its first run, so its absence proves that ffmpeg was never
  // started.
  EXPECT_FALSE(stdfs::exists(folders));
  EXPECT_EQ(fake.server.total_requests(), 0u);
}

// Signs in as Alex and adds Bob as a second user, so that a test can tell one's own clips from
// someone else's.
class FeedTest : public PublishTest {
 protected:
  FeedTest() {
    sign_in();
    fake.add_user("Bob", "u-bob");
  }
  // The defaults ask for the unfiltered feed; all four arguments are passed each time, even when
  // empty.
  Json feed(uint32_t offset, const std::string& hashtag = "", const std::string& player = "",
            bool mine = false) {
    return call_json("clips_feed",
                     Json{{"offset", offset}, {"hashtag", hashtag}, {"player", player}, {"mine", mine}});
  }
  static std::vector<std::string> titles(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& c : reply.at("clips")) out.push_back(c.at("title"));
    return out;
  }
};

TEST_F(FeedTest, PagesThroughTheFeedWithFiltersAndEncodedQueryTexts) {
  for (int i = 0; i < 45; ++i) {
    // Even numbers belong to Alex, 23 of the 45, and odd ones to Bob, 22. Every third clip from 0
    // to 42 carries the hashtag, which makes 15.
    fake.add_feed_clip(i % 2 ? "Bob" : "Alex", Json{{"title", "clip " + std::to_string(i)},
                                                    {"hashtags", i % 3 == 0 ? Json{"pvp"} : Json::array()},
                                                    {"tags", Json::array()}});
  }
  // The newest clip comes first and a page holds 20, so offset 20 starts at clip 24 and offset 40
  // finds only the last five.
  struct Page {
    uint32_t offset;
    size_t count;
    std::string first, last;
  } pages[] = {{0, 20, "clip 44", "clip 25"}, {20, 20, "clip 24", "clip 5"}, {40, 5, "clip 4", "clip 0"}};
  for (const auto& p : pages) {
    const auto t = titles(feed(p.offset));
    // Must stop the test on a mismatch, because front and back on an empty list are undefined.
    ASSERT_EQ(t.size(), p.count) << p.offset;
    EXPECT_EQ(t.front(), p.first);
    EXPECT_EQ(t.back(), p.last);
  }
  EXPECT_TRUE(titles(feed(45)).empty());
  EXPECT_EQ(titles(feed(0, "pvp")).size(), 15u);
  // Bob has 22 clips, cut to one page of 20.
  EXPECT_EQ(titles(feed(0, "", "Bob")).size(), 20u);
  const Json mine = feed(0, "", "", true);
  EXPECT_EQ(mine["clips"].size(), 20u);
  for (const auto& c : mine["clips"]) EXPECT_EQ(c["ownerName"], "Alex");
  // Alex has 23 clips and 20 are skipped, so 3 remain: the offset counts within the filtered list,
  // not the whole feed.
  EXPECT_EQ(titles(feed(20, "", "", true)).size(), 3u);

  fake.server.clear_requests();
  // Letters, digits and - . _ ~ stay as they are and every other byte becomes a percent code: a
  // space is %20, not a plus, and the two UTF-8 bytes C3 BC become %C3%BC. Without coding the &
  // and =, the player's text would add a parameter x of its own.
  feed(7, "#pvp clutch", "A-b.c_d~e/\xC3\xBC&x=1", true);
  const auto sent = fake.requests("GET /clips/feed");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0].target,
      "/social/clips/feed?offset=7&hashtag=%23pvp%20clutch&player=A-b.c_d~e%2F%C3%BC%26x%3D1&mine=true");
  feed(0);
  // Empty filters are still sent, as names with nothing after the equals sign.
  EXPECT_EQ(fake.requests("GET /clips/feed").at(1).target,
            "/social/clips/feed?offset=0&hashtag=&player=&mine=false");
}

TEST_F(FeedTest, LikesReportsAndDeletesGoToTheServiceInTheBody) {
  const std::string bobs = fake.add_feed_clip("Bob", Json{{"title", "Bob's"}});
  const std::string own = fake.add_feed_clip("Alex", Json{{"title", "mine"}});

  EXPECT_EQ(call("clips_like", Json{{"id", bobs}}), R"({"liked":true,"likes":1})");
  // The same command takes the like back, so liking twice ends at 0.
  EXPECT_EQ(call("clips_like", Json{{"id", bobs}}), R"({"liked":false,"likes":0})");
  EXPECT_EQ(call("clips_report", Json{{"id", bobs}, {"reason", "spam & more"}}), R"({"ok":true})");
  ASSERT_EQ(fake.feed_reports().size(), 1u);
  // The reporter's id is not among the arguments; it follows from the session that sent the
  // request.
  EXPECT_EQ(fake.feed_reports()[0], (Json{{"id", bobs}, {"reason", "spam & more"}, {"by", "u-alex"}}));
  EXPECT_EQ(call("clips_feed_delete", Json{{"id", own}}), R"({"ok":true})");
  EXPECT_EQ(titles(feed(0)), std::vector<std::string>{"Bob's"});

  // An id never reaches the address: it travels in the body as given.
  const std::string odd = "../../upload?name=x#y";
  // If this id were put into the path, its dots, question mark and hash would change which address
  // is asked.
  EXPECT_EQ(call("clips_like", Json{{"id", odd}}), "clip not found");
  const auto likes = fake.requests("POST /clips/like");
  EXPECT_EQ(likes.back().target, "/social/clips/like");
  EXPECT_EQ(likes.back().body, Json({{"id", odd}}).dump());
  EXPECT_EQ(call("clips_feed_delete", Json{{"id", bobs}}), "not your clip");

  // The feed's failures are chained errors, which the dispatcher logs; a publication's are the
  // user's own text, unlogged.
  const auto body_of = [&](const char* name) { return registry.find(name)->body; };
  // Runs the command's body directly, because call would already have turned the exception into
  // text and hidden its type.
  EXPECT_THROW(body_of("clips_like")(Args("clips_like", Json{{"id", odd}}), {}), Error);
  EXPECT_THROW(body_of("clips_report")(Args("clips_report", Json{{"id", odd}, {"reason", ""}}), {}), Error);
  EXPECT_THROW(body_of("clips_feed_delete")(Args("clips_feed_delete", Json{{"id", bobs}}), {}), Error);
  EXPECT_THROW(body_of("clips_publish")(Args("clips_publish", publish_args(clips / "gone.mp4")), {}),
               PlainError);
  social::reset_social_state_for_tests();
  EXPECT_EQ(call("clips_feed", Json{{"offset", 0}, {"hashtag", ""}, {"player", ""}, {"mine", false}}),
            "You're not signed in to friends");
}

}  // namespace
}  // namespace cv::clips
