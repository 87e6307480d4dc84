#pragma once
// Tiny clips made by the real ffmpeg once per test run, and what ffprobe says of a file.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "support/shell.hpp"
#include "support/test_support.hpp"

namespace cv::clips::test_clips {

namespace stdfs = std::filesystem;

inline const stdfs::path kFfmpeg = "/usr/bin/ffmpeg";

using cv::test::quoted;

// Standard output of a shell command line built from fixed texts and test paths.
inline std::string run_capture(const std::string& cmd) { return cv::test::run_shell(cmd).out; }

// 4 s of 160x90 H.264 (a key frame every 5 frames, so cuts land where asked) with `tracks` audio
// tracks; the index at the front or at the end.
inline void make_clip(const stdfs::path& out, int tracks, bool moov_first, double secs = 4) {
  std::string cmd = "/usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=s=160x90:r=25:d=" +
                    std::to_string(secs);
  for (int i = 0; i < tracks; ++i)
    cmd += " -f lavfi -i sine=f=" + std::to_string(220 * (i + 1)) + ":d=" + std::to_string(secs);
  cmd += " -map 0:v";
  for (int i = 0; i < tracks; ++i) cmd += " -map " + std::to_string(i + 1) + ":a";
  cmd += " -c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p -c:a aac -b:a 32k";
  if (moov_first) cmd += " -movflags +faststart";
  cmd += " -f mp4 " + quoted(out) + " 2>&1";
  const std::string err = run_capture(cmd);
  if (!stdfs::exists(out)) throw std::runtime_error("could not make a test clip: " + err);
}

// The clips every test copies from, made once.
struct Fixtures {
  cv::test::TempDir dir;
  stdfs::path one_track = dir / "one.mp4";       // moov first, 1 audio track
  stdfs::path three_tracks = dir / "three.mp4";  // moov last, 3 audio tracks
  stdfs::path matroska = dir / "clip.mkv";
  Fixtures() {
    make_clip(one_track, 1, true);
    make_clip(three_tracks, 3, false);
    run_capture("/usr/bin/ffmpeg -nostdin -loglevel error -y -i " + quoted(one_track) +
                " -c copy -f matroska " + quoted(matroska));
  }
};

inline Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

inline double probe_duration(const stdfs::path& p) {
  const std::string out =
      run_capture("/usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(p));
  return out.empty() ? -1 : std::stod(out);
}

// The number of streams of a kind ("a" or "v").
inline int stream_count(const stdfs::path& p, const std::string& kind) {
  const std::string out = run_capture("/usr/bin/ffprobe -v error -select_streams " + kind +
                                      " -show_entries stream=index -of csv=p=0 " + quoted(p));
  int n = 0;
  for (char c : out) n += c == '\n';
  return n;
}

inline std::string video_codec_name(const stdfs::path& p) {
  std::string out = run_capture(
      "/usr/bin/ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " +
      quoted(p));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline void write_script(const stdfs::path& p, const std::string& body) {
  cv::test::write_text(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

}  // namespace cv::clips::test_clips
