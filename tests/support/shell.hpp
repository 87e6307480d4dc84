#pragma once
// Shell command lines for the real tools the tests check against (zip, ffmpeg, java, curl).
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace cv::test {

struct ShellRun {
  int code = -1;    // the exit code; -1 when the shell did not start or was killed
  std::string out;  // standard output
};

// Runs `command` with /bin/sh and collects its standard output and exit code.
inline ShellRun run_shell(const std::string& command) {
  ShellRun r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// `p` as one word of a shell command line.
inline std::string quoted(const std::filesystem::path& p) {
  std::string s = "'";
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

}  // namespace cv::test
