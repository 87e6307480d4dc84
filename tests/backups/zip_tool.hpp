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

// Rewrites a field of the entry `name` in both its local and its central header, as a forged
// archive would: "crc" or "size" (the inflated size).
inline void patch_entry_header(const std::filesystem::path& dir, const std::filesystem::path& zip,
                               const std::string& name, const std::string& field, uint32_t value) {
  python(dir, R"(
import sys, struct
p, name, field, value = sys.argv[1], sys.argv[2].encode(), sys.argv[3], int(sys.argv[4])
d = bytearray(open(p, 'rb').read())
local, central = {'crc': (14, 16), 'size': (22, 24)}[field]
for sig, name_at, len_at, off in ((b'PK\x03\x04', 30, 26, local), (b'PK\x01\x02', 46, 28, central)):
    i = d.find(sig)
    while i >= 0:
        n = struct.unpack_from('<H', d, i + len_at)[0]
        if d[i + name_at:i + name_at + n] == name:
            struct.pack_into('<I', d, i + off, value)
        i = d.find(sig, i + 4)
open(p, 'wb').write(d)
)",
         {zip, name, field, std::to_string(value)});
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
