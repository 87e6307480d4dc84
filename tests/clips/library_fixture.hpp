#pragma once
// A clips folder in a sandboxed home, the clips state around it, the library's commands, and a
// PATH of stubs (xdg-open records its argument; gio only when a test puts one there).
#include <memory>
#include <string>

#include "clips/clip_fixtures.hpp"
#include "clips/mod/commands.hpp"
#include "clips/mod/state.hpp"
#include "core/commands.hpp"
#include "settings/settings.hpp"
#include "support/sandbox.hpp"

namespace cv::clips {

class ClipsLibraryTest : public test::Sandbox {
 protected:
  ClipsLibraryTest() {
    Settings g = current_settings();
    g.language = "en";
    store_settings(g);
    register_commands(registry);
    stdfs::create_directories(clips);
    stdfs::create_directories(bin);
    ClipsSettings s = default_clips_settings();
    s.clipsDir = clips.string();
    s.ffmpegPath = test_clips::kFfmpeg.string();
    state = std::make_shared<ClipsState>(s);
    install_clips_state(state);
    test_clips::write_script(bin / "xdg-open",
                             "printf '%s\\n' \"$1\" >> '" + (home.root() / "opened").string() + "'\n");
  }
  ~ClipsLibraryTest() override { install_clips_state(nullptr); }

  // A copy of a fixture clip at `rel` below the clips folder.
  stdfs::path put(const std::string& rel, const stdfs::path& from) {
    const stdfs::path to = clips / rel;
    stdfs::create_directories(to.parent_path());
    stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing);
    return to;
  }
  stdfs::path put(const std::string& rel) { return put(rel, test_clips::fixtures().one_track); }
  void set_mtime(const stdfs::path& p, int64_t secs) {
    stdfs::last_write_time(
        p, stdfs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(secs))));
  }
  std::string call(const std::string& name, const Json& args) {
    return test::call_command(registry, name, args);
  }
  Json call_json(const std::string& name, const Json& args) { return parse_json(call(name, args)); }

  stdfs::path clips = home.root() / "clips";
  stdfs::path bin = home.root() / "bin";
  test::ScopedEnv path_env{"PATH", bin.string()};
  CommandRegistry registry;
  std::shared_ptr<ClipsState> state;
};

}  // namespace cv::clips
