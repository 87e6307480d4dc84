#pragma once
// A clips state around a temporary clips folder, with the stand-in recorder on PATH, stub
// notify-send and canberra-gtk-play that record their arguments, and English texts.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clips/gsr/supervisor.hpp"
#include "clips/mod/notify.hpp"
#include "clips/mod/state.hpp"
#include "settings/settings.hpp"
#include "support/recorder_standin.hpp"
#include "support/sandbox.hpp"

namespace cv::clips {

namespace stdfs = std::filesystem;

class RecorderTest : public cv::test::Sandbox {
 protected:
  RecorderTest() : path_("PATH", (tools / "bin").string() + ":" + std::getenv("PATH")) {
    stdfs::create_directories(tools / "bin");
    stub("notify-send", "printf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/../notify\"; echo 42");
    stub("canberra-gtk-play", "printf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/../sound\"");
    cv::test::write_text(home.root() / "config" / "CorvaneClient" / "settings.json", R"({"language": "en"})");
    cv::reset_settings_for_tests();
    ClipsSettings s;
    s.clipsDir = (home.root() / "Clips").string();
    s.postSecs = 0;
    state = std::make_shared<ClipsState>(s);
    install_clips_state(state);
    // Sleeps are recorded by the test clock and last a moment of real time, so that the
    // recorder (a real process) moves on meanwhile.
    clock.on_sleep = [this] {
      const auto asked = clock.sleeps_ms().back();
      std::this_thread::sleep_for(std::min(asked, real_sleep_cap));
    };
  }
  ~RecorderTest() override {
    // A notification still spawning notify-send reads the environment that the next test changes.
    wait_for_notifications();
    state->recorder->exiting.store(true);
    stop_recorder(*state->recorder);
    install_clips_state(nullptr);
    clock.on_sleep = nullptr;
  }

  void stub(const std::string& name, const std::string& body) {
    const auto p = tools / "bin" / name;
    cv::test::write_text(p, "#!/bin/sh\n" + body + "\n");
    stdfs::permissions(p, stdfs::perms::owner_all);
  }
  void set(const std::function<void(ClipsSettings&)>& edit) {
    ClipsSettings s = state->settings->get();
    edit(s);
    state->settings->set(s);
  }
  // The recording runs (not the listings) of the stand-in, with their arguments.
  std::vector<std::vector<std::string>> recorder_runs() const {
    std::vector<std::vector<std::string>> out;
    for (auto& r : recorder.runs())
      if (r.size() > 1) out.push_back(std::move(r));
    return out;
  }
  std::vector<std::string> lines_of(const std::string& name) const {
    std::vector<std::string> out;
    std::ifstream in(tools / name);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Starts a recorder and waits until it has set up its signal handling.
  void start_and_settle() {
    start_recorder(state->recorder);
    ASSERT_TRUE(cv::test::eventually([&] {
      for (const auto& l : recorder_log_lines(*state->recorder))
        if (l.find("started replay") != std::string::npos) return true;
      return false;
    }));
  }
  stdfs::path clips() const { return home.root() / "Clips"; }

  cv::test::RecorderStandin recorder;
  cv::test::TempDir tools_dir;
  const stdfs::path tools = tools_dir.path();
  std::chrono::milliseconds real_sleep_cap{100};
  std::shared_ptr<ClipsState> state;

 private:
  cv::test::ScopedEnv path_;
};

}  // namespace cv::clips
