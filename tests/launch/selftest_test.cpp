#include "launch/selftest.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "auth/account.hpp"
#include "core/modes.hpp"
#include "java/tar_maker.hpp"
#include "launch_fixture.hpp"
#include "platform/clock.hpp"
#include "platform/hash.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;
using test::read_text;

constexpr const char* kVersion = "standin-2";

// A loopback mirror of the vendor's services (version manifest, the version file, the client jar,
// assets) and of the Java runtime service, so that the self-test installs the version from scratch.
// The client jar is the stand-in game; the runtime's java runs the system's own.
class SelftestTest : public test::Session {
 protected:
  SelftestTest() : adoptium_("ADOPTIUM", java.url()) {
    auto s = current_settings();
    s.language = "en";
    s.ramMb = 256;
    store_settings(s);

    Json doc = {{"id", kVersion},
                {"type", "release"},
                {"mainClass", "cv.standin.Game"},
                {"minecraftArguments", "--username ${auth_player_name} --version ${version_name}"},
                // Java 16 is served by the Java 17 runtime: the mirror has no other.
                {"javaVersion", {{"majorVersion", 16}}},
                {"downloads", {{"client", {{"url", "x"}}}}},
                {"assetIndex", {{"id", kVersion}, {"url", "x"}}},
                {"libraries", Json::array()}};
    doc = vendor.add_version(doc, vendor.make_index({{"minecraft/lang/en_us.json", "{}"}}));
    const std::string jar = read_text(CV_STANDIN_JAR);
    const std::string jar_path = std::string("/data/") + kVersion + "/standin.jar";
    vendor.put(jar_path, jar);
    doc["downloads"]["client"] = {
        {"url", vendor.url(jar_path)}, {"sha1", hash::sha1_hex(jar)}, {"size", jar.size()}};
    vendor.add_raw_version(kVersion, dump_compact(doc), true);

    publish_java(17);
  }

  ~SelftestTest() override {
    for (const auto& id : running_instance_ids()) kill_game(id);
    test::eventually([] { return running_instance_ids().empty() && active_exit_watchers() == 0; });
  }

  void publish_java(uint32_t m) {
    const std::string script = "#!/bin/sh\nexec " + test::system_java() + " \"$@\"\n";
    const std::string archive = test::make_tar_gz(
        {test::tar_dir("jre/"), test::tar_dir("jre/bin"), test::tar_file("jre/bin/java", script, 0755)});
    const std::string file = "/files/jre" + std::to_string(m) + ".tar.gz";
    const Json record = Json::array({{{"binary",
                                       {{"architecture", "x64"},
                                        {"image_type", "jre"},
                                        {"jvm_impl", "hotspot"},
                                        {"os", "linux"},
                                        {"package",
                                         {{"checksum", hash::sha256_hex(archive)},
                                          {"link", java.url() + file},
                                          {"name", "jre.tar.gz"},
                                          {"size", archive.size()}}}}}}});
    java.serve("GET", "/v3/assets/latest/" + std::to_string(m) + "/hotspot", {200, record.dump()});
    java.serve("GET", "/v3/binary/latest/" + std::to_string(m) + "/ga/linux/x64/jre/hotspot/normal/eclipse",
               {200, archive, "application/x-gzip"});
  }

  std::string run(std::string* err = nullptr, const std::vector<std::string>& more = {}) {
    std::ostringstream out, errors;
    std::vector<std::string> args = {"--selftest", kVersion, "vanilla"};
    args.insert(args.end(), more.begin(), more.end());
    auto code = run_hidden_mode(args, out, errors);
    EXPECT_TRUE(code.has_value());
    last_code = code.value_or(-1);
    if (err) *err = errors.str();
    return out.str();
  }

  std::vector<int64_t> waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }

  test::FakeServer java;
  int last_code = -1;

 private:
  test::EndpointOverride adoptium_;
  std::mutex mu_;
  std::vector<int64_t> waits_;
  // The real time, with every wait the self-test asks for shortened fifty-fold: the stand-in game
  // needs real time to start, the test not the whole three minutes of polls.
  ScopedClock quick_{{.sleep = [this](std::chrono::milliseconds d) {
    {
      std::lock_guard lock(mu_);
      waits_.push_back(d.count());
    }
    std::this_thread::sleep_for(std::max(d / 50, std::chrono::milliseconds(1)));
  }}};
  struct Registered {
    Registered() { register_selftest_mode(); }
    ~Registered() { clear_hidden_modes_for_tests(); }
  } registered_;
};

TEST_F(SelftestTest, InstallsLaunchesAndSeesTheMilestone) {
  const std::string out = run();
  EXPECT_EQ(last_code, 0);
  EXPECT_NE(out.find("social sign-in skipped: no social sign-in is installed\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(": None\n---- last log lines ----\n"), std::string::npos) << out;
  EXPECT_EQ(out.rfind("launch returned after ", out.find(": None")), out.find("launch returned after "));
  EXPECT_NE(out.find("[main/INFO]: Setting user: CorvaneTest\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("SELFTEST OK\n")) << out;

  // The bridge was waited for twenty times, the hold lasted 3 s and the tidy-up 2 s (then short
  // waits while a slow game still held its instance).
  auto w = waits();
  ASSERT_GE(w.size(), 23u);
  EXPECT_EQ(std::count(w.begin(), w.begin() + 20, 100), 20);
  const auto tidy = std::find(w.begin() + 20, w.end(), 2000);
  ASSERT_NE(tidy, w.end());
  EXPECT_EQ(*(tidy - 1), 3000);
  EXPECT_TRUE(std::all_of(tidy + 1, w.end(), [](int64_t d) { return d == 100; }));

  // Tidied up: the temporary account and the test instance are gone.
  EXPECT_TRUE(auth::load_accounts().accounts.empty());
  EXPECT_FALSE(stdfs::exists(home.data_dir() / "instances" / "selftest-vanilla-standin-2"));
  EXPECT_TRUE(stdfs::exists(home.data_dir() / "java" / "17" / "jre" / "bin" / "java"));
}

TEST_F(SelftestTest, AGameThatEndsBeforeItsMilestoneFails) {
  auto s = current_settings();
  s.jvmArgs = "-Dstandin.milestone=false";
  store_settings(s);
  auth::make_offline_account("Someone");
  test::ScopedEnv keep("CV_KEEP", "");
  test::ScopedEnv hold("CV_HOLD", "+10");
  ScopedServices content([](Services& s) {
    s.content.install_modrinth_projects = [](const std::string& id, const std::vector<std::string>& slugs,
                                             const std::string& kind) {
      EXPECT_EQ(id, "selftest-vanilla-standin-2");
      EXPECT_TRUE(slugs.empty());  // the pack has nothing for a vanilla game
      EXPECT_EQ(kind, "mod");
      return InstallResult{{"Sodium"}, {"a|b", "say \"hi\""}, {}};
    };
  });
  const std::string out = run(nullptr, {"pvp"});
  EXPECT_EQ(out.rfind("mods installed: [\"Sodium\"]\nskipped: [\"a|b\", \"say \\\"hi\\\"\"]\n", 0), 0u)
      << out;
  EXPECT_EQ(last_code, 0);
  EXPECT_TRUE(out.ends_with("SELFTEST FAILED\n")) << out;
  EXPECT_NE(out.find("Setting user: Someone"), std::string::npos);
  auto w = waits();
  EXPECT_EQ(w[w.size() - 2], 10000);
  // An existing account store stays as it was; CV_KEEP keeps the instance for the next run.
  EXPECT_EQ(auth::load_accounts().accounts.size(), 1u);
  EXPECT_TRUE(stdfs::exists(home.data_dir() / "instances" / "selftest-vanilla-standin-2" / "instance.json"));
}

TEST_F(SelftestTest, AFailedLaunchEndsTheModeWithItsError) {
  vendor.set_manifest(Json{{"latest", Json::object()}, {"versions", Json::array()}});
  std::string err;
  const std::string out = run(&err);
  EXPECT_EQ(last_code, 1);
  EXPECT_NE(out.find("launch returned after "), std::string::npos);
  EXPECT_NE(out.find(": Some(\"Version standin-2 doesn't exist\")\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("SELFTEST"), std::string::npos);
  EXPECT_EQ(err, "SELFTEST ERROR: Version standin-2 doesn't exist\n");
}

}  // namespace
}  // namespace cv::launch
