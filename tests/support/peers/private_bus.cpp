/*
 * Starts a real dbus-daemon the first time a caller asks for the bus, reads the address it prints
 * and puts it in the environment. A function-local static owns the child, so it is started once
 * even when threads race for it, and its destructor terminates and reaps it at normal process
 * exit.
 */
#include "support/peers/private_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>

extern char** environ;

namespace cv::test {

namespace {

struct Daemon {
  pid_t pid = -1;
  std::string address;

  Daemon() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address", nullptr};
    int rc = posix_spawnp(&pid, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("dbus-daemon could not be started (package dbus)");
    }
    // The daemon stays in the foreground with its standard output open, so reading stops at the
    // line feed; waiting for the end of the stream would hang.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    ::close(out[0]);
    if (address.empty()) throw std::runtime_error("dbus-daemon printed no address");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  ~Daemon() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

const std::string& private_session_bus() {
  static Daemon daemon;
  return daemon.address;
}

}  // namespace cv::test
