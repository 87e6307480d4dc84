/*
 * Ends the launcher after a launch, measures free disk space, and answers for games, sign-in and
 * clips with fixed values or no action.
 */
#include "lib/neighbours.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include "logger/log.hpp"

namespace cv {

namespace {
constexpr const char* kTarget = "corvane_client_lib";
}

std::vector<std::string> running_instance_ids() { return {}; }

void exit_launcher_after_launch(shell::App& app) {
  // True means the shell took on the exit. Otherwise _exit ends the process without atexit
  // handlers or static destructors, so the recorder is stopped explicitly first.
  if (app.exit(0)) return;
  stop_recorder_on_exit(app);
  _exit(0);
}

std::optional<uint64_t> free_space_bytes(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  std::error_code ec;
  // Climbs to the nearest existing folder: a missing /data/new/x is measured at /data if only that
  // exists. The root is its own parent, which ends the climb.
  while (!std::filesystem::exists(p, ec)) {
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  // Both factors are widened before multiplying: 1000 blocks of 4096 bytes give 4096000.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

std::optional<std::string> social_signed_in_uuid() { return std::nullopt; }
void start_bridge_server() {}
void social_sign_in_at_startup() {}

void start_clip_services(shell::App&) {}
bool clips_recording_active() { return false; }
void stop_recorder_on_exit(shell::App&) {}
void request_clip_save(shell::App&, bool notify) {
  // Until the recorder exists a save request only leaves a trace.
  log::debug(kTarget, "clip save requested (notify {})", notify);
}

void autoconnect_ombresca() {}

}  // namespace cv
