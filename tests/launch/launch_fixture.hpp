#pragma once
// A data folder prepared offline for launching the stand-in game (tests/standin): its version
// file, client jar and asset index are in place, an offline account is active and the instance
// names the system's java, so a launch fetches nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "auth/account.hpp"
#include "core/json.hpp"
#include "launch/registry.hpp"
#include "launch/watcher.hpp"
#include "settings/settings.hpp"
#include "support/sandbox.hpp"
#include "support/test_support.hpp"

namespace cv::test {

inline constexpr const char* kStandinVersion = "standin-1";

// The first java on PATH, with links resolved.
inline std::string system_java() {
  static const std::string java = [] {
    const char* path = getenv("PATH");
    std::string p = path ? path : "/usr/bin";
    size_t start = 0;
    while (start <= p.size()) {
      size_t end = p.find(':', start);
      if (end == std::string::npos) end = p.size();
      std::filesystem::path candidate = std::filesystem::path(p.substr(start, end - start)) / "java";
      std::error_code ec;
      if (std::filesystem::exists(candidate, ec)) return std::filesystem::canonical(candidate).string();
      start = end + 1;
    }
    return std::string("/usr/bin/java");
  }();
  return java;
}

class LaunchTest : public Sandbox {
 protected:
  LaunchTest() {
    auto s = current_settings();
    s.language = "en";
    s.ramMb = 256;
    s.logWindowOnLaunch = false;
    store_settings(s);
    auth::make_offline_account("Tester");
    write_version(kStandinVersion, Json{{"minecraftArguments",
                                         "--username ${auth_player_name} --version ${version_name} --gameDir "
                                         "${game_directory} --assetsDir ${assets_root} --accessToken "
                                         "${auth_access_token}"}});
    write_text(home.data_dir() / "meta" / "assets" / "indexes" / "standin.json", R"({"objects": {}})");
  }

  ~LaunchTest() override {
    // No exit watcher may outlive the sandbox it reports into.
    for (const auto& id : launch::running_instance_ids()) launch::kill_game(id);
    eventually([] { return launch::running_instance_ids().empty() && launch::active_exit_watchers() == 0; });
  }

  std::filesystem::path data() const { return home.data_dir(); }
  std::filesystem::path game_dir(const std::string& id) const {
    return data() / "instances" / id / "minecraft";
  }

  // A version of the stand-in game; `extra` members are merged over the base document.
  void write_version(const std::string& id, const Json& extra) {
    Json doc = {{"id", id},
                {"type", "release"},
                {"mainClass", "cv.standin.Game"},
                {"assetIndex", {{"id", "standin"}, {"url", ""}}},
                {"libraries", Json::array()}};
    for (const auto& [k, v] : extra.items()) doc[k] = v;
    const auto dir = data() / "meta" / "versions" / id;
    write_text(dir / (id + ".json"), doc.dump());
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(CV_STANDIN_JAR, dir / (id + ".jar"),
                               std::filesystem::copy_options::overwrite_existing);
  }

  // An instance of the stand-in game; `extra` members are merged over the base record.
  void write_instance(const std::string& id, const Json& extra = Json::object()) {
    Json record = {{"name", "Game " + id},           {"mcVersion", kStandinVersion}, {"loader", "vanilla"},
                   {"installedId", kStandinVersion}, {"javaPath", system_java()},    {"jvmArgs", ""}};
    for (const auto& [k, v] : extra.items()) record[k] = v;
    write_text(data() / "instances" / id / "instance.json", record.dump());
  }

  Json stored(const std::string& id) const {
    return parse_json(read_text(data() / "instances" / id / "instance.json"));
  }

  std::vector<RecordingEvents::Event> named(const std::string& name) const { return events.named(name); }

  // The game-exit event of the instance, once it came.
  std::optional<OrderedJson> exit_of(const std::string& id) const {
    for (const auto& e : events.named("game-exit"))
      if (e.payload["instance"] == id) return e.payload;
    return std::nullopt;
  }
  OrderedJson wait_exit(const std::string& id) {
    EXPECT_TRUE(eventually([&] { return exit_of(id).has_value(); })) << "no game-exit for " << id;
    return exit_of(id).value_or(OrderedJson());
  }
  bool log_has(const std::string& id, const std::string& line) const {
    auto lines = launch::instance_log_lines(id);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

}  // namespace cv::test
