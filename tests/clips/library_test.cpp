/*
 * Runs the clip library's commands against real files in a sandboxed home and checks both their
 * answers and what is left on disk. A test places clips with put(), then sends a command through
 * call(), which gives back JSON text or the bare error text, or through call_json(), which parses
 * the answer. Listing also queues thumbnail jobs on the shared state; a worker started by the test
 * takes them from there and reports each finished picture as an event. Such a test must close the
 * queue before it joins the worker, and join before it reads what the worker left behind.
 */
#include "clips/library/library.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "clips/library/thumbs.hpp"
#include "clips/library_fixture.hpp"
#include "core/user_paths.hpp"

namespace cv::clips {
namespace {

using test::read_text;

// Keeps the order of the listing, so comparing the result also checks the sorting; tests in which
// the order is undecided sort it first.
std::vector<std::string> names_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["name"].get<std::string>());
  return out;
}

// The four times run downwards from 300 to 100 past the same second, so the expected order does
// not depend on how fast the copies were made.
TEST_F(ClipsLibraryTest, ListsClipsOfTheFolderAndItsSubFoldersNewestFirst) {
  const auto& f = test_clips::fixtures();
  set_mtime(put("Minecraft 2025-03-01 18-22-05.mp4"), 1'700'000'300);
  // The upper-case extension still counts as a clip's, and the name without a game in front takes
  // its game from the folder, "Other".
  set_mtime(put("Other/2025-03-01 18-22-05.MP4", f.three_tracks), 1'700'000'200);
  set_mtime(put("Other/Skyblock  2025-03-02 10-00-00.mov"), 1'700'000'150);
  set_mtime(put("top.mkv", f.matroska), 1'700'000'100);
  // One entry for each way of being passed over: two dot folders, a folder two levels down, the
  // hidden output of a trim, and a foreign extension.
  for (const char* hidden :
       {".replay/replay.mp4", ".thumbs/x.mp4", "Other/deep/deeper.mp4", ".~top.trim.mp4", "notes.txt"})
    put(hidden);

  // The raw text is kept because the order of the keys is checked too, and a parsed object need
  // not preserve it.
  const std::string raw = call("clips_list", Json::object());
  size_t at = 0;
  for (const char* key : {"path", "name", "game", "size", "modified", "duration", "audioTracks", "thumb"}) {
    // The search starts where the key before was found, so a key that comes too early in the text
    // is not accepted for its turn.
    const size_t found = raw.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " out of order in " << raw;
    at = found;
  }
  const Json list = parse_json(raw);
  // Stops the test on a mismatch, since the checks below index the list up to entry 3.
  ASSERT_EQ(names_of(list), (std::vector<std::string>{"Minecraft 2025-03-01 18-22-05", "2025-03-01 18-22-05",
                                                      "Skyblock  2025-03-02 10-00-00", "top"}));
  EXPECT_EQ(list[0]["game"], "Minecraft");
  const Json& first = list[0];
  EXPECT_EQ(first["path"], (clips / "Minecraft 2025-03-01 18-22-05.mp4").string());
  // File times are set in seconds and reported in milliseconds: 1'700'000'300 becomes
  // 1'700'000'300'000.
  EXPECT_EQ(first["modified"], 1'700'000'300'000);
  EXPECT_NEAR(first["duration"].get<double>(), 4.0, 0.1);
  EXPECT_EQ(first["audioTracks"], 1);
  // No worker has been started in this test, so no thumbnail can be there yet.
  EXPECT_TRUE(first["thumb"].is_null());
  EXPECT_EQ(list[1]["game"], "Other");
  EXPECT_EQ(list[1]["audioTracks"], 3);
  // The game in the file name wins over the folder "Other", and both spaces before the date are
  // left out of it, though the clip's name above keeps them.
  EXPECT_EQ(list[2]["game"], "Skyblock");
  // The Matroska clip is listed with zero length and no tracks instead of being dropped from the
  // list.
  EXPECT_EQ(list[3]["duration"], 0.0);
  EXPECT_EQ(list[3]["audioTracks"], 0);
}

TEST_F(ClipsLibraryTest, AMissingFolderListsNothingAndOpenDirCreatesIt) {
  stdfs::remove_all(clips);
  EXPECT_EQ(call("clips_list", Json::object()), "[]");
  EXPECT_EQ(call("clips_open_dir", Json::object()), "null");
  EXPECT_TRUE(stdfs::is_directory(clips));
  // The stub runs as a process of its own, so the command may answer before the file is written;
  // hence the polling.
  EXPECT_TRUE(test::eventually([&] { return stdfs::exists(home.root() / "opened"); }));
}

TEST_F(ClipsLibraryTest, ProbesAreCachedByPathSizeAndTime) {
  const stdfs::path clip = put("a.mp4");
  // The probe cache is reached without the state and can hold entries of earlier tests in this
  // process; the counts below need it empty.
  clear_clip_probe_cache();
  call("clips_list", Json::object());
  call("clips_list", Json::object());
  // The second listing found the entry of the first, as path, size and time were the same.
  EXPECT_EQ(clip_probe_cache_size(), 1u);
  // Rewritten with other content: probed again, and the new answer shows.
  put("a.mp4", test_clips::fixtures().three_tracks);
  EXPECT_EQ(call_json("clips_list", Json::object())[0]["audioTracks"], 3);
  // The entry for the old content stays beside the new one: one path, two keys.
  EXPECT_EQ(clip_probe_cache_size(), 2u);
}

// Every command that acts on a path takes only a clip of the library.
TEST_F(ClipsLibraryTest, PathCommandsRefuseAnythingButAClipBelowTheClipsFolder) {
  test::TempDir outside;
  const stdfs::path stray = outside / "stray.mp4";
  stdfs::copy_file(test_clips::fixtures().one_track, stray);
  put(".replay/replay.mp4");
  put(".thumbs/abc.mp4");
  put("Game/deep/clip.mp4");
  put("notes.txt");
  stdfs::create_directories(clips / "Game" / "folder.mp4");
  ::symlink(stray.c_str(), (clips / "link.mp4").c_str());
  // A hard link cannot cross file systems, so the temporary folder and the sandboxed home must lie
  // on the same one.
  stdfs::create_hard_link(stray, clips / "hard.mp4");
  // The expected error tells how far a path got. One that leads out of the clips folder, also by
  // ".." or through a symlink, is "not in the clips folder"; one that stays inside but is hidden,
  // too deep, a folder, of another type or hard-linked is "not a clip"; an absent name is "not
  // found". The hard link has no target to follow, so it counts as inside and is refused for its
  // second name.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {clips.string(), "the file is not a clip"},
      {clips.string() + "/", "the file is not a clip"},
      {(clips / ".thumbs").string(), "the file is not a clip"},
      {(clips / ".thumbs" / "abc.mp4").string(), "the file is not a clip"},
      {(clips / ".replay" / "replay.mp4").string(), "the file is not a clip"},
      {(clips / "Game").string(), "the file is not a clip"},
      {(clips / "Game" / "folder.mp4").string(), "the file is not a clip"},
      {(clips / "Game" / "deep" / "clip.mp4").string(), "the file is not a clip"},
      {(clips / "notes.txt").string(), "the file is not a clip"},
      {(clips / "hard.mp4").string(), "the file is not a clip"},
      {stray.string(), "the file is not in the clips folder"},
      {(clips / ".." / stray.lexically_relative(clips.parent_path())).string(),
       "the file is not in the clips folder"},
      {(clips / "link.mp4").string(), "the file is not in the clips folder"},
      {(clips / "missing.mp4").string(), "clip not found"},
      {"/", "the file is not in the clips folder"},
  };
  // Six commands are given the same path and must answer with the same text, so a command that
  // skips the shared check shows up here.
  for (const auto& c : cases) {
    EXPECT_EQ(call("clips_delete", Json{{"path", c.path}}), c.error) << c.path;
    EXPECT_EQ(call("clips_rename", Json{{"path", c.path}, {"name", "x"}}), c.error) << c.path;
    EXPECT_EQ(call("clips_reveal", Json{{"path", c.path}}), c.error) << c.path;
    // The request is filled in completely, so that the refusal turns on the path and not on an
    // absent field.
    const Json req = {{"path", c.path}, {"start", 0},       {"end", 1},
                      {"audio", "all"}, {"precise", false}, {"replace", true}};
    EXPECT_EQ(call("clips_trim", Json{{"req", req}}), c.error) << c.path;
    EXPECT_EQ(call("clips_strip", Json{{"path", c.path}}), c.error) << c.path;
    const Json publish = {{"path", c.path},
                          {"title", "t"},
                          {"description", ""},
                          {"tags", Json::array()},
                          {"hashtags", Json::array()},
                          {"durationMs", 1000},
                          {"captured", 0}};
    EXPECT_EQ(call("clips_publish", publish), c.error) << c.path;
  }
  // put() made this folder for abc.mp4 above, so its presence proves nothing; what matters is that
  // no strip picture was added to it.
  EXPECT_TRUE(stdfs::is_directory(clips / ".thumbs"));
  for (const auto& e : stdfs::directory_iterator(clips / ".thumbs"))
    EXPECT_FALSE(e.path().filename().native().ends_with("_strip.jpg")) << e.path();
  // Without gio a delete removes the file outright, so a delete that followed one of the links
  // would show as a lost stray.mp4.
  EXPECT_TRUE(stdfs::exists(stray));
  EXPECT_FALSE(stdfs::exists(home.root() / "opened"));
}

// A file with a second name is no clip: a hard link placed in the clips folder can be any file of
// the user's. It is not listed, and not opened for reading (what an upload sends).
TEST_F(ClipsLibraryTest, AFileWithMoreThanOneLinkIsNoClip) {
  test::TempDir outside;
  test::write_text(outside / "accounts.json", R"({"accounts":[{"token":"t"}]})");
  stdfs::create_hard_link(outside / "accounts.json", clips / "hard-accounts.mp4");
  const stdfs::path clip = put("Game/a.mp4");
  stdfs::create_hard_link(clip, clips / "Game" / "b.mp4");  // now neither name is the clip's only one
  ::symlink((clips / "hard-accounts.mp4").c_str(), (home.root() / "via.mp4").c_str());
  // Turns the thrown refusal into its text. A call that opens the file gives "<opened>", which
  // equals none of the expected errors and so fails with a readable message.
  const auto refusal = [&](const stdfs::path& p) {
    try {
      open_library_clip(*state, p.string());
    } catch (const PlainError& e) {
      return e.text();
    }
    return std::string("<opened>");
  };
  // via.mp4 lies outside the clips folder but leads to a name inside it, so it passes the folder
  // check and is refused for the link count, like the other three.
  for (const stdfs::path& p :
       {clips / "hard-accounts.mp4", clip, clips / "Game" / "b.mp4", home.root() / "via.mp4"}) {
    EXPECT_EQ(call("clips_reveal", Json{{"path", p.string()}}), "the file is not a clip") << p;
    EXPECT_EQ(refusal(p), "the file is not a clip") << p;
  }
  EXPECT_EQ(call("clips_list", Json::object()), "[]");

  // With its second name gone, the clip is the library's again, and what is read is the clip.
  stdfs::remove(clips / "Game" / "b.mp4");
  // The check happens at opening time, so removing the second name is enough; nothing has to be
  // listed again first.
  const Fd file = open_library_clip(*state, clip.string());
  ASSERT_GE(file.get(), 0);
  std::string head(8, '\0');
  ASSERT_EQ(::read(file.get(), head.data(), head.size()), 8);
  // Compares what the descriptor yields with the file at the path, which shows that the descriptor
  // stands at the start of the right file.
  EXPECT_EQ(head, read_text(clip).substr(0, 8));
  EXPECT_EQ(names_of(call_json("clips_list", Json::object())), std::vector<std::string>{"a"});
  EXPECT_EQ(refusal(clips / "missing.mp4"), "clip not found");
}

// Only a regular file is a clip: a FIFO holds whatever opens it (ffmpeg making its thumbnail)
// until someone writes, which no one does.
TEST_F(ClipsLibraryTest, EntriesThatAreNotRegularFilesAreNoClipsAndNeverReachFfmpeg) {
  put("a.mp4");
  const stdfs::path swapped = put("Game/swapped.mp4");
  // A named pipe with a clip's extension, there from the start: the listing has to drop it by its
  // type, as its name looks right.
  ASSERT_EQ(::mkfifo((clips / "pipe.mp4").c_str(), 0600), 0);
  // Following folder.mov ends at a directory, so the type that counts is that of the target and
  // not of the link.
  stdfs::create_directories(home.root() / "folder");
  ::symlink((home.root() / "folder").c_str(), (clips / "folder.mov").c_str());
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (clips / "Game" / "sock.mkv").string();
  // sun_path is a short fixed array. Strictly less leaves room for the closing zero, which the
  // zeroed addr already holds, as copy() writes none.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  // bind() is what creates the socket file; closing the descriptor afterwards leaves the file in
  // the folder for the scan to meet.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  std::vector<std::string> listed = names_of(call_json("clips_list", Json::object()));
  // Both clips were copied moments apart, so their order is not what this test is about.
  std::sort(listed.begin(), listed.end());
  ASSERT_EQ(listed, (std::vector<std::string>{"a", "swapped"}));

  // A clip that became a FIFO after it was listed is passed over when its thumbnail's turn comes.
  stdfs::remove(swapped);
  // The job for this path was queued by the listing above, while it was still a regular file; the
  // worker has to look at the type again.
  ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
  const stdfs::path ran = home.root() / "ran", ffmpeg = home.root() / "ffmpeg";
  // Writes each argument on a line of its own and then hands over to the real ffmpeg, so
  // thumbnails are still made while every call by the worker leaves a trace.
  test_clips::write_script(ffmpeg, "printf '%s\\n' \"$@\" >> '" + ran.string() + "'\nexec '" +
                                       test_clips::kFfmpeg.string() + "' \"$@\"\n");
  std::thread worker = start_thumbnail_worker(state, [&] { return std::optional(ffmpeg); });
  // Closing does not discard what is queued: the job for a.mp4 still runs, as the event below
  // shows, and then the worker ends so that join() returns.
  state->thumb_jobs.close();
  worker.join();
  ASSERT_EQ(events.named("clips-thumb").size(), 1u);
  EXPECT_EQ(events.named("clips-thumb")[0].payload["path"], (clips / "a.mp4").string());
  // pipe.mp4 was not listed and swapped.mp4 was dropped at its turn, so neither name may be among
  // the arguments.
  const std::string args = read_text(ran);
  EXPECT_EQ(args.find("pipe.mp4"), std::string::npos) << args;
  EXPECT_EQ(args.find("swapped.mp4"), std::string::npos) << args;
}

// A replace-trim keeps the original under a second name until the trimmed clip stands in its
// place; a run ended in between leaves that name behind, and the next scan mends it.
TEST_F(ClipsLibraryTest, AScanMendsWhatATrimCutShortLeft) {
  const auto& f = test_clips::fixtures();
  // Ended before the source went to the trash: the same file still stands as the clip.
  const stdfs::path kept = put("Game/kept.mp4");
  // The second name is ".~", the clip's name, ".orig-", eight lower-case hex digits and the
  // extension, so this one belongs to kept.mp4 in the same folder.
  stdfs::create_hard_link(kept, clips / "Game" / ".~kept.orig-0123abcd.mp4");
  // Ended after: the second name is all that is left of the original.
  const stdfs::path gone = put(".~gone.orig-89abcdef.MP4");
  // Ended after the trash took the source on the same file system: its entry is the other name.
  const stdfs::path trashed = put(".~trashed.orig-0123abcd.mp4", f.three_tracks);
  ::chmod(trashed.c_str(), 0640);
  // A time far in the past, because a plain copy would carry the present one and the check of the
  // time below could not tell them apart.
  set_mtime(trashed, 1'600'000'000);
  const stdfs::path trash_entry = home.root() / "data" / "Trash" / "files" / "trashed.mp4";
  stdfs::create_directories(trash_entry.parent_path());
  // Gives the leftover a link count of 2, with the other name in the trash; this is what sets it
  // apart from the linked file below.
  stdfs::create_hard_link(trashed, trash_entry);
  // A second name that is no trash entry (a file of the user's linked in) is never copied out.
  test::write_text(home.root() / "private.mp4", "the user's");
  stdfs::create_hard_link(home.root() / "private.mp4", clips / ".~linked.orig-0123abcd.mp4");
  // The hidden output of a replace-trim cut short.
  const stdfs::path output = put(".~cut.trim.mp4");
  // Another file stands under the clip's name, or the name is not a trim's: left as they are.
  put("other.mp4");
  // In turn: the clip's name is taken by other content, upper-case digits, seven digits instead of
  // eight, nothing between ".~" and ".orig-", a trim output with another extension, and an
  // extension no clip has.
  const stdfs::path others[] = {put(".~other.orig-00000000.mp4", f.three_tracks),
                                put(".~odd.orig-0123ABCD.mp4"),
                                put(".~odd.orig-0123abc.mp4"),
                                put(".~.orig-0123abcd.mp4"),
                                put(".~odd.trim.mkv"),
                                put(".~odd.orig-0123abcd.txt")};
  // Taken before the listing, since the scan removes this name.
  const uint64_t gone_size = stdfs::file_size(gone);

  // The scan is part of listing, so this one call does all the mending checked below.
  std::vector<std::string> listed = names_of(call_json("clips_list", Json::object()));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"gone", "kept", "other", "trashed"}));
  EXPECT_FALSE(stdfs::exists(clips / "Game" / ".~kept.orig-0123abcd.mp4"));
  // With two links kept.mp4 would be refused as no clip; dropping the second name is what makes it
  // usable again.
  EXPECT_EQ(stdfs::hard_link_count(kept), 1u);
  EXPECT_FALSE(stdfs::exists(gone));
  // The clip comes back with its extension as it was, ".MP4", and not in lower case.
  EXPECT_EQ(stdfs::file_size(clips / "gone.MP4"), gone_size);
  // The mended clip is a file of its own with the original's bytes, mode and time; the trash keeps
  // its entry.
  EXPECT_FALSE(stdfs::exists(trashed));
  EXPECT_EQ(test::read_text(clips / "trashed.mp4"), test::read_text(f.three_tracks));
  // The bytes were copied, not linked: sharing the file with the trash entry would leave two
  // links, and the clip would be refused.
  EXPECT_EQ(stdfs::hard_link_count(clips / "trashed.mp4"), 1u);
  EXPECT_EQ(stdfs::status(clips / "trashed.mp4").permissions() & stdfs::perms::all, stdfs::perms(0640));
  EXPECT_EQ(stdfs::last_write_time(clips / "trashed.mp4"), stdfs::last_write_time(trash_entry));
  // Down from 2, as the hidden name is gone and the trash holds the last link to the original
  // file.
  EXPECT_EQ(stdfs::hard_link_count(trash_entry), 1u);
  // Still two: the hidden name was neither turned into a clip nor removed.
  EXPECT_EQ(stdfs::hard_link_count(home.root() / "private.mp4"), 2u);
  EXPECT_FALSE(stdfs::exists(output));
  for (const auto& p : others) EXPECT_TRUE(stdfs::exists(p)) << p;
  // Being accepted by a path command shows that the mended files pass the same checks as any other
  // clip.
  EXPECT_EQ(call("clips_reveal", Json{{"path", kept.string()}}), "null");
  EXPECT_EQ(call("clips_reveal", Json{{"path", (clips / "trashed.mp4").string()}}), "null");
}

TEST_F(ClipsLibraryTest, ClipsThroughLinksAndInSubFoldersAreAccepted) {
  const stdfs::path clip = put("Game/a.mp4");
  ::symlink((clips / "Game").c_str(), (home.root() / "via").c_str());
  EXPECT_EQ(call("clips_reveal", Json{{"path", (home.root() / "via" / "a.mp4").string()}}), "null");
  // The opener gets the folder as the caller wrote it, through "via", not the resolved one. The
  // content is polled as well as the file, since the shell creates the file before it writes the
  // line.
  EXPECT_TRUE(test::eventually([&] {
    return stdfs::exists(home.root() / "opened") &&
           read_text(home.root() / "opened") == (home.root() / "via").string() + "\n";
  }));
  EXPECT_EQ(call("clips_delete", Json{{"path", clip.string()}}), "null");  // no gio: deleted outright
  EXPECT_FALSE(stdfs::exists(clip));
}

TEST_F(ClipsLibraryTest, DeleteGoesToTheTrashWhenGioTakesIt) {
  const stdfs::path clip = put("a.mp4");
  // Succeeds for "trash" alone. /bin/mv is spelled out because PATH holds nothing but the stub
  // folder, where there is no mv.
  test_clips::write_script(
      bin / "gio", "[ \"$1\" = trash ] && /bin/mv \"$2\" '" + (home.root() / "trashed.mp4").string() + "'\n");
  EXPECT_EQ(call("clips_delete", Json{{"path", clip.string()}}), "null");
  EXPECT_FALSE(stdfs::exists(clip));
  // The file arriving here, and not just leaving the clips folder, tells a move to the trash from
  // an outright delete.
  EXPECT_TRUE(stdfs::exists(home.root() / "trashed.mp4"));
}

TEST_F(ClipsLibraryTest, RenameCleansTheNameAndKeepsTheExtension) {
  const stdfs::path clip = put("Clip.MP4");
  // The outer spaces, the ":" and "?" and then the trailing dot are dropped, which leaves
  // "badname"; the extension is not part of the given name and stays ".MP4".
  const Json e = call_json("clips_rename", Json{{"path", clip.string()}, {"name", "  bad:name?.  "}});
  EXPECT_EQ(e["path"], (clips / "badname.MP4").string());
  EXPECT_EQ(e["name"], "badname");
  EXPECT_TRUE(stdfs::exists(clips / "badname.MP4"));
  // Each of these has nothing left after cleaning: dots, forbidden characters, blanks, and control
  // characters, the last being U+0085 in UTF-8.
  for (const char* bad : {"...", "<>:\"/\\|?*", " \t ", "\x01\xc2\x85"})
    EXPECT_EQ(call("clips_rename", Json{{"path", (clips / "badname.MP4").string()}, {"name", bad}}),
              "invalid name")
        << bad;

  put("other.MP4");
  // The clash is with other.MP4, the given name plus the clip's own extension; the clip must stay
  // where it was.
  EXPECT_EQ(call("clips_rename", Json{{"path", (clips / "badname.MP4").string()}, {"name", "other"}}),
            "a file with this name already exists");
  EXPECT_TRUE(stdfs::exists(clips / "badname.MP4"));
  ::symlink("/nonexistent", (clips / "dangling.MP4").c_str());
  // A dangling link occupies the name although a check that follows links would call it absent, so
  // the link itself must be looked at.
  EXPECT_EQ(call("clips_rename", Json{{"path", (clips / "badname.MP4").string()}, {"name", "dangling"}}),
            "a file with this name already exists");
  // Its own name: nothing to do.
  EXPECT_EQ(call_json("clips_rename",
                      Json{{"path", (clips / "badname.MP4").string()}, {"name", "badname"}})["name"],
            "badname");
}

TEST_F(ClipsLibraryTest, UniqueClipPathTakesTheFirstFreeNumber) {
  put("a.mp4");
  put("a (2).mp4");
  // Numbering starts at 2 for the second file of a name; with "a" and "a (2)" taken, 3 is the
  // first free one.
  EXPECT_EQ(unique_clip_path(clips, "a"), clips / "a (3).mp4");
  EXPECT_EQ(unique_clip_path(clips, "b"), clips / "b.mp4");
  ::symlink("/nonexistent", (clips / "b.mp4").c_str());
  // As with renaming, a link to nowhere counts as taken, so nothing gets written through it.
  EXPECT_EQ(unique_clip_path(clips, "b"), clips / "b (2).mp4");
}

TEST(ThumbKey, HashesSizeAndTime) {
  // The time is in nanoseconds. The cast comes before the multiplication because the product,
  // 1.7e18, does not fit an int. The keys are pinned as literals since they must stay the same
  // from run to run for a stored thumbnail to be found again.
  EXPECT_EQ(thumb_key(1000, __int128(1'700'000'000) * 1'000'000'000), "1649df17a64733ef");
  // A file whose time is unknown still gets a key.
  EXPECT_EQ(thumb_key(0, std::nullopt), "76be999e3e25b2a0");
  // The values fit three seconds before the end for lengths 10 and 4.5, giving 7.00 and 1.50, and
  // the middle for length 4, giving 2.00. Length 0, which a clip of unknown duration reports,
  // stays at the start.
  EXPECT_EQ(thumb_seek_text(10), "7.00");
  EXPECT_EQ(thumb_seek_text(4), "2.00");
  EXPECT_EQ(thumb_seek_text(4.5), "1.50");
  EXPECT_EQ(thumb_seek_text(0), "0.00");
}

TEST_F(ClipsLibraryTest, ThumbnailsAreMadeInTheBackgroundOnceEach) {
  put("a.mp4");
  put("Game/b.mp4", test_clips::fixtures().three_tracks);
  // Listed twice before the worker runs: each clip is queued once.
  call("clips_list", Json::object());
  call("clips_list", Json::object());
  // Counted on the worker's thread and read on this one, hence atomic. The lambda holds it by
  // reference, so the worker must be joined before it goes out of scope.
  std::atomic<int> lookups{0};
  std::thread worker = start_thumbnail_worker(state, [&]() -> std::optional<stdfs::path> {
    ++lookups;
    return test_clips::kFfmpeg;
  });
  // Waits for both events first, so that the listing below finds both pictures finished.
  EXPECT_TRUE(test::eventually([&] { return events.named("clips-thumb").size() == 2; }));
  const Json list = call_json("clips_list", Json::object());
  for (const auto& e : list) {
    ASSERT_TRUE(e["thumb"].is_string()) << e.dump();
    EXPECT_EQ(stdfs::path(e["thumb"].get<std::string>()).parent_path(), clips / ".thumbs");
    EXPECT_GT(stdfs::file_size(e["thumb"].get<std::string>()), 0u);
  }
  const auto thumbs = events.named("clips-thumb");
  // Jobs are taken in the order of the listing, so the first event is for the newest clip. The
  // dumped text is compared to pin the order of the keys as well.
  EXPECT_EQ(thumbs[0].payload.dump(),
            OrderedJson({{"path", list[0]["path"]}, {"thumb", list[0]["thumb"]}}).dump());
  state->thumb_jobs.close();
  worker.join();
  // Three listings but two clips: the repeated one queued nothing twice, and the last found the
  // thumbnails made.
  EXPECT_EQ(lookups, 2);
  // A rename keeps the thumbnail.
  const Json renamed = call_json("clips_rename", Json{{"path", list[0]["path"]}, {"name", "renamed"}});
  // The key is built from size and time, which a rename leaves alone, so the same picture still
  // fits.
  EXPECT_EQ(renamed["thumb"], list[0]["thumb"]);
}

TEST_F(ClipsLibraryTest, OnlyAnFfmpegProgramIsRunFromTheFfmpegPath) {
  const stdfs::path clip = put("a.mp4");
  const stdfs::path ran = home.root() / "ran";
  // One can be run but is not called ffmpeg, the other has the right name but loses its execute
  // permission below; each fails a different part of the check.
  const stdfs::path script = home.root() / "tool.sh", unmarked = home.root() / "plain" / "ffmpeg";
  test_clips::write_script(script, ": > '" + ran.string() + "'\n");
  test_clips::write_script(unmarked, ": > '" + ran.string() + "'\n");
  ::chmod(unmarked.c_str(), 0644);
  const Json trim = {{"path", clip.string()}, {"start", 1},       {"end", 3},
                     {"audio", "all"},        {"precise", false}, {"replace", false}};
  const Json publish = {
      {"path", clip.string()},     {"title", "t"},       {"description", ""}, {"tags", Json::array()},
      {"hashtags", Json::array()}, {"durationMs", 4000}, {"captured", 0}};
  const std::pair<std::string, Json> commands[] = {
      {"clips_strip", Json{{"path", clip.string()}}},
      {"clips_trim", Json{{"req", trim}}},
      {"clips_publish", publish},
  };
  // Writes the path straight into the settings of the state, so it does not count as chosen in the
  // file dialog.
  const auto set_ffmpeg = [&](const stdfs::path& p) {
    ClipsSettings s = state->settings->get();
    s.ffmpegPath = p.string();
    state->settings->set(s);
  };
  const std::pair<stdfs::path, std::string> refused[] = {
      {script, "The ffmpeg " + script.string() +
                   " was not chosen in the ffmpeg file dialog: choose it again in "
                   "the clip settings (ffmpeg, Browse)"},
      {unmarked, "The ffmpeg path " + unmarked.string() + " is not an ffmpeg program"},
  };
  for (const auto& [set, error] : refused) {
    set_ffmpeg(set);
    for (const auto& [name, args] : commands) {
      EXPECT_EQ(call(name, args), error) << name;
      EXPECT_FALSE(stdfs::exists(ran)) << name << " ran " << set;
      // Clears the trace so that one command that did run the script does not make the following
      // ones fail too.
      stdfs::remove(ran);
    }
  }
  // The user's own choice in the ffmpeg file dialog is run, whatever its name.
  set_ffmpeg(script);
  note_user_paths(PickPurpose::Ffmpeg, {script.string()});
  // The answer is not checked, as the script makes no picture; the file it leaves shows that it
  // was run.
  call("clips_strip", Json{{"path", clip.string()}});
  EXPECT_TRUE(stdfs::exists(ran));
  // The noted choice is not part of the state this fixture replaces, so it would carry over into
  // later tests.
  forget_user_paths();
}

TEST_F(ClipsLibraryTest, WithoutFfmpegNoThumbnailFolderAppears) {
  put("a.mp4");
  call("clips_list", Json::object());
  // The lookup finds no program, so the queued job has to end without a picture.
  std::thread worker = start_thumbnail_worker(state, [] { return std::optional<stdfs::path>(); });
  state->thumb_jobs.close();
  worker.join();
  EXPECT_FALSE(stdfs::exists(clips / ".thumbs"));
  EXPECT_TRUE(events.named("clips-thumb").empty());
  // The entry is taken off even though no thumbnail came of it. Reading it here needs the join
  // above, which ends the worker's use of the state.
  EXPECT_TRUE(state->thumb_pending.empty());
}

}  // namespace
}  // namespace cv::clips
