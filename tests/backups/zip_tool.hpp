#pragma once
// Real zip tools for the backups tests: python3's zipfile to craft and inspect archives, and the
// Info-ZIP programs to check them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/shell.hpp"

namespace cv::test {

// Runs a shell command line and collects its output, standard error included, and exit code.
inline ShellRun run_tool(const std::string& command) { return run_shell(command + " 2>&1"); }

// Runs `script` with python3, the paths as sys.argv[1:]; the test fails when it does.
inline std::string python(const std::filesystem::path& dir, const std::string& script,
                          const std::vector<std::filesystem::path>& args = {}) {
  const auto file = dir / "script.py";
  std::ofstream(file) << script;
  std::string cmd = "python3 " + quoted(file);
  for (const auto& a : args) cmd += " " + quoted(a);
  const ShellRun r = run_tool(cmd);
  EXPECT_EQ(r.code, 0) << r.out;
  return r.out;
}

// A Unix-domain socket node: opening it fails (ENXIO) even for root, so it stands for an
// unreadable file.
inline void make_socket_node(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

}  // namespace cv::test
