/*
 * Drives the file downloader against a local fake HTTP server, through single downloads, lists
 * with a limit, and lists managed by a Task that can pause or cancel. The fixture replaces the
 * clock's sleep with a recorder, so waits between attempts and during a pause return at once and
 * are compared as lists of milliseconds. Real time passes only where the server delays its answer
 * or a test sleeps itself. A typical test registers responses, builds a job inside a temporary
 * folder, then checks requests, waits, files and the error text.
 */
#include "net/download.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "core/events.hpp"
#include "net/http.hpp"
#include "platform/hash.hpp"
#include "settings/settings.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/test_support.hpp"

namespace cv::test {
namespace {

using namespace std::chrono_literals;
using cv::net::CountBy;
using cv::net::DownloadJob;
namespace stdfs = std::filesystem;

// Members are built in the order they are declared, so the server must stand before the endpoint
// override that takes its address. The short limits some tests set go through global setters,
// which is why TearDown puts the values back.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockSource recorder;
    recorder.sleep = [this](std::chrono::milliseconds d) {
      // Downloads may wait on several threads, hence the lock. It is still held while on_wait
      // runs, so a callback that called recorded_waits() would block on the same mutex.
      std::lock_guard lock(mu);
      waits.push_back(int(d.count()));
      // The callback gets the number of waits including this one, so 1 means the first.
      if (on_wait) on_wait(waits.size());
    };
    clock = std::make_unique<ScopedClock>(std::move(recorder));
  }
  void TearDown() override {
    // The recorder uses mu, waits and on_wait, which are declared after clock and so are destroyed
    // before it. Resetting the clock here ends its use of them first.
    clock.reset();
    cv::net::set_http_timeouts_for_tests(15s, 300s);
    cv::net::set_stall_limit_for_tests(30s);
    cv::net::set_destination_wait_hook_for_tests(nullptr);
  }
  std::unique_ptr<ScopedClock> clock;

  std::string url(const std::string& path) const { return fake.url() + path; }
  // Leaves mirrors empty and the size unknown; tests that need them set them on the returned job.
  // Without a size, a non-empty file at the destination already counts as present.
  DownloadJob job(const std::string& path, const std::string& name, std::optional<std::string> sha1 = {}) {
    return DownloadJob{url(path), {}, dir / name, std::nullopt, std::move(sha1)};
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads go on.
  std::vector<int> recorded_waits() {
    std::lock_guard lock(mu);
    return waits;
  }
  // Every name in `folder`, sorted: a download leaves its file and nothing beside it.
  static std::vector<std::string> names_in(const stdfs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  IsolatedHome home;
  NoProxyEnv no_proxy;
  TempDir dir;
  FakeServer fake;
  EndpointOverride endpoint{"RESOURCES", fake.url()};
  LogLines log;
  std::mutex mu;
  std::vector<int> waits;
  std::function<void(size_t)> on_wait;
};

TEST_F(DownloadTest, FetchesVerifiesAndAcceptsEitherCaseOfTheDigest) {
  const std::string body = "object bytes";
  const std::string sha = cv::hash::sha1_hex(body);
  std::string upper = sha;
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  fake.serve("GET", "/o", {.body = body, .content_type = "application/octet-stream"});
  for (const auto& expected : {sha, upper}) {
    // The folder sub/dir doesn't exist yet; the download has to make it.
    auto j = job("/o", "sub/dir/" + expected);
    j.sha1 = expected;
    cv::net::download_file(j);
    EXPECT_EQ(read_text(j.dest), body);
  }
  // The two names first differ at a letter, and capitals sort before small letters, so the
  // upper-case digest comes first.
  EXPECT_EQ(names_in(dir / "sub/dir"), (std::vector<std::string>{upper, sha}));
  EXPECT_TRUE(recorded_waits().empty());
}

TEST_F(DownloadTest, A404MovesToTheNextMirrorAtOnce) {
  fake.serve("GET", "/gone", {.status = 404, .body = "no"});
  fake.serve("GET", "/mirror", {.body = "from mirror"});
  auto j = job("/gone", "a.jar");
  j.mirrors = {url("/mirror")};
  cv::net::download_file(j);
  EXPECT_EQ(read_text(j.dest), "from mirror");
  EXPECT_EQ(fake.count("/gone"), 1u);
  // A 404 is taken as final for its URL: no second attempt, no wait. Since the mirror delivers, no
  // warning is logged either.
  EXPECT_TRUE(recorded_waits().empty());
  EXPECT_TRUE(log.messages("WARN").empty());
}

TEST_F(DownloadTest, OtherFailuresAreTriedThreeTimesWithGrowingWaitsBeforeTheMirror) {
  fake.serve("GET", "/flaky", {.status = 500, .body = "down"});
  fake.serve("GET", "/mirror", {.body = "ok"});
  auto j = job("/flaky", "b.jar");
  j.mirrors = {url("/mirror")};
  cv::net::download_file(j);
  EXPECT_EQ(fake.count("/flaky"), 3u);
  // Three attempts have two waits between them. The move to the mirror after the third adds none.
  EXPECT_EQ(recorded_waits(), (std::vector<int>{500, 1000}));
  EXPECT_EQ(read_text(j.dest), "ok");
}

TEST_F(DownloadTest, WhenEveryUrlFailsTheLastErrorIsReturnedUnderThePrimaryUrl) {
  fake.serve("GET", "/bad", {.status = 503, .body = ""});
  fake.serve("GET", "/m1", {.body = "wrong bytes"});
  fake.serve("GET", "/m2", {.status = 404, .body = ""});
  // No served body has this digest, so the first mirror fails on its content although it answers
  // normally.
  auto j = job("/bad", "c.jar", std::string(40, 'a'));
  j.mirrors = {url("/m1"), url("/m2")};
  const std::string err = error_text([&] { cv::net::download_file(j); });
  // The reason is that of the last URL tried, the 404 of the second mirror, while the address
  // shown is the job's primary one.
  EXPECT_EQ(err, "download " + j.url + ": HTTP 404 Not Found");
  EXPECT_EQ(log.messages("WARN"),
            std::vector<std::string>{"download failed " + j.url + ": HTTP 404 Not Found"});
  // 3 on the primary, 3 sha1 mismatches on the first mirror, 1 (404) on the second.
  EXPECT_EQ(fake.count("/bad"), 3u);
  EXPECT_EQ(fake.count("/m1"), 3u);
  EXPECT_EQ(fake.count("/m2"), 1u);
  // The waits start again at 500 for each URL; the 404 on the last one adds nothing.
  EXPECT_EQ(recorded_waits(), (std::vector<int>{500, 1000, 500, 1000}));
  EXPECT_FALSE(stdfs::exists(j.dest));
}

TEST_F(DownloadTest, ChecksumMismatchNamesBothDigestsAndLeavesNothingBehind) {
  const std::string body = "payload";
  fake.serve("GET", "/p", {.body = body});
  // Forty characters, the length of a SHA-1, but with capitals. The message must show the expected
  // digest as the job gave it, after the computed one.
  auto j = job("/p", "d.bin", "ABC" + std::string(37, '0'));
  EXPECT_EQ(error_text([&] { cv::net::download_file(j); }),
            "download " + j.url + ": sha1 mismatch (" + cv::hash::sha1_hex(body) + " != " + *j.sha1 + ")");
  EXPECT_EQ(fake.count("/p"), 3u);
  EXPECT_TRUE(names_in(dir.path()).empty());  // no temporary file of the failed attempts
}

TEST_F(DownloadTest, OnlyANotFoundStatusSkipsToTheNextUrl) {
  // Failures whose text happens to hold "404" are retried like any other: a digest, and a body
  // cut after 404 bytes.
  const std::string body(1000, 'b');
  fake.serve("GET", "/p", {.body = body});
  fake.serve("GET", "/cut", {.body = body, .cut_after = 404});
  fake.serve("GET", "/m", {.body = "from mirror"});
  // This digest puts "404" into the mismatch message, so a retry decision based on the error text
  // would wrongly skip ahead.
  auto digest = job("/p", "e.bin", "404" + std::string(37, '0'));
  auto cut = job("/cut", "f.bin");
  for (auto [j, primary] : {std::pair{&digest, "/p"}, {&cut, "/cut"}}) {
    j->mirrors = {url("/m")};
    fake.clear_requests();
    try {
      cv::net::download_file(*j);
    } catch (const Error&) {
    }
    EXPECT_EQ(fake.count(primary), 3u);
    // The digest job fails on the mirror too, whose body doesn't match, and uses up three attempts
    // there. The cut job has no digest, so the mirror's first answer is accepted.
    EXPECT_EQ(fake.count("/m"), j == &digest ? 3u : 1u);
  }
}

TEST_F(DownloadTest, PresenceLooksAtSizeOnlyNeverAtContent) {
  struct Case {
    std::string existing;  // nullopt-like: "<none>" means no file
    std::optional<uint64_t> size;
    bool fetched;
  };
  fake.serve("GET", "/f", {.body = "fresh"});
  const std::vector<Case> cases = {
      {"XXXXX", 5, false},      // right size, wrong content: kept
      {"XX", 5, true},          // wrong size
      {"anything", {}, false},  // no size: any non-empty file
      {"", {}, true},           // no size, empty file
      {"<none>", 5, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    auto j = job("/f", fmt::format("p{}", i++));
    j.size = c.size;
    // The digest is that of the served body, so the kept "XXXXX" doesn't match it. The file still
    // stays, which shows that the check for presence never reads the content.
    j.sha1 = cv::hash::sha1_hex("fresh");
    if (c.existing != "<none>") write_text(j.dest, c.existing);
    // is_present must agree with what download_file then does, since both answer whether a request
    // is needed.
    EXPECT_EQ(cv::net::is_present(j), !c.fetched);
    fake.clear_requests();
    cv::net::download_file(j);
    EXPECT_EQ(fake.total_requests(), c.fetched ? 1u : 0u);
    EXPECT_EQ(read_text(j.dest), c.fetched ? "fresh" : c.existing);
  }
}

TEST_F(DownloadTest, ABodyCutShortLeavesTheDestinationUntouched) {
  fake.serve("GET", "/cut", {.body = std::string(10000, 'n'), .cut_after = 4000});
  auto j = job("/cut", "keep.jar");
  // The old file is 17 bytes long, so it doesn't count as present and a transfer is attempted.
  j.size = 10000;
  write_text(j.dest, "old complete file");
  const std::string err = error_text([&] { cv::net::download_file(j); });
  // Only the start is compared, because the rest is the wording of the transport error.
  EXPECT_EQ(err.rfind("download " + j.url + ": ", 0), 0u) << err;
  EXPECT_EQ(fake.count("/cut"), 3u);
  EXPECT_EQ(read_text(j.dest), "old complete file");
}

TEST_F(DownloadTest, ABodyOfAnotherLengthThanPromisedIsRefused) {
  // A server that closes early but cleanly (no length announced) must not install a short file.
  fake.serve("GET", "/short", {.body = "short", .chunked = true});
  auto j = job("/short", "lib.jar");
  // The body arrives whole from the transport's point of view; only the job's size reveals that 5
  // bytes of 10 are there.
  j.size = 10;
  const std::string err = error_text([&] { cv::net::download_file(j); });
  EXPECT_EQ(err, "download " + j.url + ": size mismatch (5 != 10)");
  EXPECT_EQ(fake.count("/short"), 3u);
  EXPECT_FALSE(stdfs::exists(j.dest));
}

TEST_F(DownloadTest, FileSystemFailuresAreRetriedAndReportedAsTheyAre) {
  fake.serve("GET", "/o", {.body = "bytes"});
  write_text(dir / "plain-file", "x");
  auto j = job("/o", "plain-file/sub/o.bin");  // its folder would have to be made inside a file
  const std::string err = error_text([&] { cv::net::download_file(j); });
  EXPECT_EQ(err, "download " + j.url + ": Not a directory (os error 20)");
  // The local file is opened before the request is sent, so a folder that can't be made costs the
  // server nothing, even over three attempts.
  EXPECT_EQ(fake.count("/o"), 0u);  // the file to stream into comes first
  EXPECT_EQ(recorded_waits(), (std::vector<int>{500, 1000}));
}

TEST_F(DownloadTest, ALinkPlantedBesideOrAtTheDestinationIsNeverWrittenThrough) {
  fake.serve("GET", "/lib", {.body = "library bytes"});
  TempDir outside;
  struct Case {
    const char* link;  // where the link stands, beside the destination "lib.jar"
    const char* name;  // the destination
  };
  // The first two rows put a link at names a temporary file might use, the third at the
  // destination itself.
  const Case cases[] = {{"lib.jar.part", "lib.jar"}, {"lib.part", "lib.jar"}, {"own.jar", "own.jar"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    TempDir d;
    write_text(outside / c.link, "precious");
    stdfs::create_symlink(outside / c.link, d / c.link);
    auto j = job("/lib", c.name);
    j.dest = d / c.name;
    // "library bytes" is 13 bytes and "precious" is 8, so in the third case the file behind the
    // link isn't mistaken for a finished download.
    j.size = 13;
    cv::net::download_file(j);
    EXPECT_EQ(read_text(outside / c.link), "precious");
    // symlink_status doesn't follow links, so this proves that the destination is now a file of
    // its own and not the link.
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(j.dest)));
    EXPECT_EQ(read_text(j.dest), "library bytes");
  }
}

TEST_F(DownloadTest, TwoFilesThatDifferOnlyByExtensionAreWrittenSideBySide) {
  // Two files of one folder that differ only in their extension, fetched side by side.
  fake.serve("GET", "/json", {.body = std::string(200000, 'j'), .piece = 16384, .piece_delay = 1ms});
  // At 16384 bytes a piece, the first body takes 13 pieces and this one 10, with a delay in
  // between, so the two transfers overlap. A temporary name made from the stem alone would mix
  // their bytes.
  fake.serve("GET", "/toml", {.body = std::string(150000, 't'), .piece = 16384, .piece_delay = 1ms});
  std::vector<DownloadJob> jobs = {job("/json", "x.json"), job("/toml", "x.toml")};
  cv::net::download_many(jobs, 2, Task("t"), "label");
  EXPECT_EQ(read_text(dir / "x.json"), std::string(200000, 'j'));
  EXPECT_EQ(read_text(dir / "x.toml"), std::string(150000, 't'));
}

TEST_F(DownloadTest, ABodyPastItsSizeIsCutAtOnceAndCountsAsAFailedAttempt) {
  const std::string big(4 << 20, 'x');
  // Announced: refused at the head, before any of the body is read.
  fake.serve("GET", "/announced", {.body = big, .content_type = "application/octet-stream"});
  auto announced = job("/announced", "a.bin");
  // The server announces 4194304 bytes, which is the first number in the message; the job's 10 is
  // the second.
  announced.size = 10;
  EXPECT_EQ(error_text([&] { cv::net::download_file(announced); }),
            "download " + announced.url + ": size mismatch (" + std::to_string(big.size()) + " != 10)");
  EXPECT_EQ(fake.count("/announced"), 3u);

  // Not announced: cut at the piece that passes the size. The byte count of a managed list shows
  // how little of the 4 MiB was taken in by each of the three attempts.
  fake.serve("GET", "/chunked", {.body = big, .chunked = true, .piece = 16384});
  const Task control("pack");
  auto chunked = job("/chunked", "c.bin");
  chunked.size = 10;
  EXPECT_EQ(error_text([&] { cv::net::download_files({chunked}, control, CountBy::Bytes); }),
            "download " + chunked.url + ": size mismatch (more than 10 bytes)");
  EXPECT_EQ(fake.count("/chunked"), 3u);
  // The bound is 1.5 MiB, while three full bodies would be 12 MiB. It isn't tighter because whole
  // pieces are read, each far longer than the 10 bytes allowed.
  EXPECT_LT(control.bytes_done(), 3u * 512 * 1024);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(DownloadTest, ASilentServerFailsTheAttemptAfterTheStallLimit) {
  // The stall limit runs on real time, not on the recording clock, so it is made short to keep the
  // test quick.
  cv::net::set_stall_limit_for_tests(300ms);
  // No answer at all: each attempt ends after the limit, not after a whole-request time-out.
  fake.serve("GET", "/silent", {.body = "never", .delay = 60s});
  auto silent = job("/silent", "silent.bin");
  EXPECT_EQ(error_text([&] { cv::net::download_file(silent); }),
            "download " + silent.url + ": transfer stalled: nothing received for 0.3 s");
  EXPECT_EQ(fake.count("/silent"), 3u);

  // An answer that stops after its first piece: given up too, and the mirror serves the file.
  fake.serve("GET", "/stops", {.body = std::string(30000, 's'), .piece = 10000, .piece_delay = 60s});
  fake.serve("GET", "/m", {.body = "mirror"});
  auto stops = job("/stops", "stops.bin");
  stops.mirrors = {url("/m")};
  cv::net::download_file(stops);
  EXPECT_EQ(read_text(stops.dest), "mirror");
  EXPECT_EQ(fake.count("/stops"), 3u);
}

TEST_F(DownloadTest, ASlowButSteadyTransferHasNoTotalTimeLimit) {
  // The whole-request limit of other requests would end this body half-way; file transfers
  // go on while bytes keep arriving.
  cv::net::set_http_timeouts_for_tests(15s, 300ms);
  cv::net::set_stall_limit_for_tests(2s);
  const std::string body(20, 't');
  // Twenty pieces at 50 ms take about a second, well past the 300 ms request limit, while each gap
  // stays far below the 2 s stall limit.
  fake.serve("GET", "/trickle", {.body = body, .piece = 1, .piece_delay = 50ms});
  auto j = job("/trickle", "t.bin");
  j.size = body.size();
  cv::net::download_file(j);
  EXPECT_EQ(read_text(j.dest), body);
  EXPECT_EQ(fake.count("/trickle"), 1u);
}

TEST_F(DownloadTest, TwoDownloadsOfOneDestinationAtOnceFetchItOnce) {
  // The first transfer is held at the server until the second is seen waiting for it; without
  // one writer per destination both would fetch (and share or race over the file).
  std::mutex m;
  // This variable shares its name with the namespace, but lookup before :: ignores variables, so
  // cv::net still resolves below.
  std::condition_variable cv;
  bool second_waits = false;
  cv::net::set_destination_wait_hook_for_tests([&](const stdfs::path&) {
    std::lock_guard lock(m);
    second_waits = true;
    cv.notify_all();
  });
  fake.route("GET", "/once", [&](const FakeRequest&) {
    std::unique_lock lock(m);
    // The wait is bounded: if no second download ever queues up, the answer goes out after 10 s
    // and the test fails on its checks instead of hanging.
    cv.wait_for(lock, 10s, [&] { return second_waits; });
    return FakeResponse{.body = "the file"};
  });
  auto j = job("/once", "once.bin");
  // "the file" is 8 bytes, so the download that waited finds the finished file present and sends
  // no request of its own.
  j.size = 8;
  // Each thread writes its own slot and both are read after the joins, so no lock is needed.
  // Either thread may turn out to be the one that fetches.
  std::string errors[2];
  std::thread first([&] { errors[0] = error_text([&] { cv::net::download_file(j); }); });
  std::thread second([&] {
    const Task control("pack");
    errors[1] = error_text([&] { cv::net::download_files({j}, control, CountBy::Bytes); });
  });
  first.join();
  second.join();
  EXPECT_EQ(errors[0], "<no error>");
  EXPECT_EQ(errors[1], "<no error>");
  EXPECT_EQ(fake.count("/once"), 1u);
  EXPECT_EQ(read_text(j.dest), "the file");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"once.bin"});
}

TEST_F(DownloadTest, ManyReportsFileCountsAndReturnsTheFailure) {
  RecordingEvents events;
  fake.serve("GET", "/1", {.body = "1"});
  fake.serve("GET", "/3", {.body = "3"});
  // No route is registered for /2, so the server answers 404 and the job in the middle fails.
  std::vector<DownloadJob> jobs = {job("/1", "1"), job("/2", "2"), job("/3", "3")};
  const std::string err =
      error_text([&] { cv::net::download_many(jobs, 1, Task("inst"), "Downloading assets"); });
  EXPECT_EQ(err, "download " + url("/2") + ": HTTP 404 Not Found");
  std::vector<std::string> seen;
  for (const auto& e : events.named("progress")) {
    EXPECT_EQ(e.payload["task"], "inst");
    EXPECT_EQ(e.payload["label"], "Downloading assets");
    seen.push_back(e.payload["done"].dump() + "/" + e.payload["total"].dump());
  }
  // With one job at a time the order is fixed. The count rises for the failed file too, and the
  // third is still fetched before the failure is reported.
  EXPECT_EQ(seen, (std::vector<std::string>{"0/3", "1/3", "2/3", "3/3"}));
  EXPECT_EQ(log.messages("DEBUG").front(), "downloading 3 files (1 at a time)");
  EXPECT_EQ(read_text(dir / "3"), "3");
}

TEST_F(DownloadTest, ManyWithNothingToFetchSaysNothing) {
  RecordingEvents events;
  write_text(dir / "here", "x");
  cv::net::download_many({}, 4, Task("t"), "l");
  // The file is already there, so the list is empty once present files are left out, and neither
  // an event nor a log line is produced.
  cv::net::download_many({job("/here", "here")}, 4, Task("t"), "l");
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(log.messages("DEBUG").empty());
  EXPECT_EQ(fake.total_requests(), 0u);
}

TEST_F(DownloadTest, ManyKeepsToItsLimitAsTheServerSeesIt) {
  // An answer waits (a bounded while) for the limit to be reached, so any excess would show.
  fake.route_prefix("GET", "/obj/", [&](const FakeRequest& r) {
    // Holds each answer until four requests have been in flight together, or for about 2 s at
    // most. Without the hold, quick answers could hide both a limit that is never reached and one
    // that is exceeded.
    for (int i = 0; i < 2000 && fake.max_in_flight() < 4; ++i) std::this_thread::sleep_for(1ms);
    return FakeResponse{.body = r.path, .delay = 5ms};
  });
  std::vector<DownloadJob> jobs;
  for (int i = 0; i < 40; ++i) jobs.push_back(job("/obj/" + std::to_string(i), std::to_string(i)));
  cv::net::download_many(jobs, 4, Task("t"), "l");
  EXPECT_EQ(fake.max_in_flight(), 4);
  // Forty files over at most four connections also shows that connections are reused.
  EXPECT_LE(fake.max_connections(), 4);
  EXPECT_EQ(read_text(dir / "39"), "/obj/39");
}

TEST_F(DownloadTest, FilesWithoutControlUseTheModpackLabelInTheUsersLanguage) {
  fake.serve("GET", "/m", {.body = "m"});
  for (const auto& [language, label] : std::vector<std::pair<std::string, std::string>>{
           {"cs", "Stahuji modpack"}, {"en", "Downloading modpack"}}) {
    auto s = cv::current_settings();
    s.language = language;
    cv::store_settings(s);
    // Created inside the loop so that each language sees only its own events.
    RecordingEvents events;
    // The language is part of the file name; otherwise the second round would find the file
    // present and report nothing. One file gives two events, at the start and at the end.
    cv::net::download_files({job("/m", "m-" + language)}, Task("pack"));
    auto progress = events.named("progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].payload["label"], label);
  }
  EXPECT_EQ(log.messages("DEBUG").front(), "downloading 1 files (16 at a time)");
}

TEST_F(DownloadTest, ManagedTransfersCountBytesAndPauseBetweenPieces) {
  RecordingEvents events;
  const std::string body(40000, 'z');
  fake.serve("GET", "/z", {.body = body, .piece = 10000, .piece_delay = 1ms});
  const Task control("pack");
  control.add_bytes_done(7);  // not reset by the downloader
  // A paused transfer looks again every 200 ms on the recording clock. The callback resumes it at
  // the third look, which gives exactly three waits.
  control.pause();            // paused before the first piece
  on_wait = [&](size_t n) {
    if (n == 3) control.resume();
  };
  auto j = job("/z", "z.bin");
  j.size = body.size();
  write_text(dir / "present.bin", "abc");
  auto present = job("/z", "present.bin");
  present.size = 3;
  cv::net::download_files({j, present}, control, CountBy::Bytes);
  EXPECT_EQ(read_text(j.dest), body);
  // The present file is left out of the total, which is 40000. The count of finished bytes starts
  // from the 7 added above and ends at 40007.
  EXPECT_EQ(control.bytes_total(), body.size());
  EXPECT_EQ(control.bytes_done(), 7 + body.size());
  EXPECT_EQ(recorded_waits(), (std::vector<int>{200, 200, 200}));
  // A list counted in bytes sends no progress events and no log line; its state is read from the
  // Task.
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(log.messages("DEBUG").empty());
}

TEST_F(DownloadTest, APauseLongerThanTheStallLimitKeepsTheTransfer) {
  // A user's pause is no stalled server: after it the same connection goes on.
  cv::net::set_stall_limit_for_tests(100ms);
  const std::string body(40000, 'p');
  const Task control("pack");
  on_wait = [&](size_t n) {
    if (n != 1) return;
    // A real sleep of three times the stall limit, since the recorded waits take no time and
    // couldn't trigger a stall.
    std::this_thread::sleep_for(300ms);  // the paused look outlasts the limit
    control.resume();
  };
  bool paused_once = false;  // paused as the body begins
  fake.route("GET", "/p", [&](const FakeRequest&) {
    // Pauses on the first request only, so a wrongly repeated request would finish and show up in
    // the count instead of pausing again.
    if (!paused_once) control.pause();
    paused_once = true;
    return FakeResponse{.body = body, .piece = 10000, .piece_delay = 1ms};
  });
  auto j = job("/p", "p.bin");
  j.size = body.size();
  cv::net::download_files({j}, control, CountBy::Bytes);
  EXPECT_EQ(read_text(j.dest), body);
  EXPECT_EQ(fake.count("/p"), 1u);
  EXPECT_EQ(recorded_waits(), std::vector<int>{200});
}

TEST_F(DownloadTest, ManagedBytesOfAFailedAttemptStayCounted) {
  std::atomic<int> calls{0};
  const std::string body(8000, 'q');
  fake.route("GET", "/q", [&](const FakeRequest&) {
    FakeResponse r{.body = body};
    // Only the first answer breaks off, after 3000 bytes; the second is complete.
    if (calls++ == 0) r.cut_after = 3000;
    return r;
  });
  const Task control("pack");
  auto j = job("/q", "q.bin");
  j.size = body.size();
  cv::net::download_files({j}, control, CountBy::Bytes);
  EXPECT_EQ(read_text(j.dest), body);
  // 3000 bytes of the broken attempt plus the full 8000 make 11000, so the finished count can pass
  // the total after a retry.
  EXPECT_EQ(control.bytes_done(), 3000 + body.size());
  EXPECT_EQ(recorded_waits(), std::vector<int>{500});
}

TEST_F(DownloadTest, ManagedCancelEndsRunningAndWaitingJobs) {
  fake.serve("GET", "/c", {.body = std::string(30000, 'c'), .piece = 10000, .piece_delay = 1ms});
  fake.serve("GET", "/m", {.body = "m"});

  // Canceled while paused mid-body: no retry, no mirror, nothing written, no context.
  const Task control("pack");
  control.pause();
  // The pause brings the transfer to a wait, and canceling from inside it makes the download leave
  // the paused state by that way and not by resuming.
  on_wait = [&](size_t) { control.cancel(); };
  auto j = job("/c", "c.bin");
  j.mirrors = {url("/m")};
  // Canceling isn't reported as a failure of one address, so the text lacks the "download" prefix
  // that other errors carry.
  EXPECT_EQ(error_text([&] { cv::net::download_files({j}, control, CountBy::Bytes); }), "canceled");
  EXPECT_EQ(fake.count("/c"), 1u);
  EXPECT_EQ(fake.count("/m"), 0u);
  EXPECT_FALSE(stdfs::exists(j.dest));

  // Canceled before it starts: no request at all.
  const Task before("pack");
  before.cancel();
  fake.clear_requests();
  // Without a size the job would add nothing to the total. The second job has none, so the total
  // is 30000 from this one alone.
  j.size = 30000;
  EXPECT_EQ(error_text([&] {
              cv::net::download_files({j, job("/m", "m.bin")}, before, CountBy::Bytes);
            }),
            "canceled");
  EXPECT_EQ(fake.total_requests(), 0u);
  // The total is set before the cancellation is noticed, even though no request goes out.
  EXPECT_EQ(before.bytes_total(), 30000u);
}

TEST_F(DownloadTest, ManagedFailureAfterAllUrlsHasContextButNoWarning) {
  fake.serve("GET", "/e", {.status = 404, .body = "an error page"});
  const Task control("pack");
  auto j = job("/e", "e.bin");
  EXPECT_EQ(error_text([&] { cv::net::download_files({j}, control, CountBy::Bytes); }),
            "download " + j.url + ": HTTP 404 Not Found");
  // Differs from download_file, which logs a warning once every URL has failed; here the caller
  // gets the error alone.
  EXPECT_TRUE(log.messages("WARN").empty());
  EXPECT_EQ(control.bytes_done(), 0u);  // an error page is not a piece of the file
}

}  // namespace
}  // namespace cv::test
