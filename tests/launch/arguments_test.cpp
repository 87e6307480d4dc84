/*
 * Checks how a launch is turned into a command line: JVM arguments, main class and game arguments.
 * The tests start from one filled-in ArgumentInputs, change a few fields and compare the result of
 * build_command_line with stored argument lists or with single flags. The helpers it builds on,
 * such as placeholders, push_rule_arguments and substitute_placeholders, are also called directly
 * for their edge cases. The last tests cover the masked command for the log and the parsing of the
 * text that names a server or world.
 */
#include "launch/arguments.hpp"

#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "support/test_support.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;

Json version_file(const std::string& name) {
  return parse_json(test::read_text(stdfs::path(CV_TEST_DATA_DIR) / "minecraft" / name));
}

// Gives a complete baseline, so a test sets just the fields it is about. The instance overrides,
// the Java details and the destination are left at their defaults here. The version id also goes
// into the natives and client jar paths, which is why expected paths change with it.
ArgumentInputs inputs(Json version, const std::string& id) {
  ArgumentInputs in;
  in.version = std::move(version);
  in.version_id = id;
  in.data_dir = "/data";
  in.game_dir = "/data/instances/a/minecraft";
  in.game_assets = "/data/meta/assets";
  in.natives_dir = "/data/meta/natives/" + id;
  in.classpath = {"/data/meta/libraries/com/example/lib/1.0/lib-1.0.jar",
                  "/data/meta/versions/" + id + "/" + id + ".jar"};
  in.account_kind = "msa";
  in.username = "Steve";
  in.uuid = "0123456789abcdef0123456789abcdef";
  in.access_token = "eyJhbGciOiJIUzI1NiJ9.secret-token";
  in.xuid = "2535400000000000";
  in.settings_ram_mb = 3072;
  in.settings_width = 1280;
  in.settings_height = 720;
  in.gc = "auto";
  in.ms_client_id = "client-id";
  return in;
}

// Ends every argument with a newline, the last one too, so a stored list must also end with one.
// One argument per line makes a mismatch easy to find and keeps an argument with spaces distinct
// from two arguments.
std::string lines(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += a + "\n";
  return out;
}

// The argument lists of the vendor's own version files, one argument per line.
TEST(LaunchArguments, GoldenNewFormatWithQuickPlayServer) {
  auto in = inputs(version_file("1.21.11.json"), "1.21.11");
  in.java_major = 21;
  in.managed_java = true;
  in.instance_ram_mb = 4096;
  // Just the width is overridden, so the height still comes from the settings: 1920 by 720.
  in.instance_width = 1920;
  // The stray blanks and the tab here and in the next line check that extra arguments are split on
  // runs of whitespace without leaving empty ones.
  in.settings_jvm_args = " -Dsettings.arg=1 ";
  in.instance_jvm_args = "-Dinstance.a=1 \t -Dinstance.b=2";
  in.destination = parse_destination("mc.example.org:25570");
  EXPECT_EQ(lines(build_command_line(in).arguments()),
            test::read_text(stdfs::path(CV_TEST_DATA_DIR) / "launch" / "args-1.21.11-server.txt"));
}

TEST(LaunchArguments, GoldenOldFormatWithServerAndWorldFallbacks) {
  auto in = inputs(version_file("1.12.2.json"), "1.12.2");
  in.account_kind = "offline";
  in.access_token = "0";
  in.xuid = "";
  in.java_major = 8;
  in.destination = parse_destination("play.example.net");
  EXPECT_EQ(lines(build_command_line(in).arguments()),
            test::read_text(stdfs::path(CV_TEST_DATA_DIR) / "launch" / "args-1.12.2-server.txt"));

  // The same inputs with a world instead of a server: the world option is added as the last two
  // game arguments, and nothing of the earlier server may remain.
  in.destination = parse_destination("world:My World");
  auto game = build_command_line(in).game;
  // Stops the test before size() - 2 could wrap around on a list that is too short.
  ASSERT_GE(game.size(), 2u);
  EXPECT_EQ(game[game.size() - 2], "--quickPlaySingleplayer");
  EXPECT_EQ(game.back(), "My World");
  EXPECT_EQ(std::count(game.begin(), game.end(), "--server"), 0);
}

// This version's own argument list already has the quick play options, so the destination must
// come from there and not be appended a second time; hence the count of exactly one. The unused
// multiplayer placeholder is present but empty.
TEST(LaunchArguments, QuickPlayVersionsCarryTheDestinationThemselves) {
  auto in = inputs(version_file("1.21.11.json"), "1.21.11");
  in.destination = parse_destination("world:Survival");
  auto game = build_command_line(in).game;
  auto at = std::find(game.begin(), game.end(), "--quickPlaySingleplayer");
  ASSERT_NE(at, game.end());
  EXPECT_EQ(*(at + 1), "Survival");
  EXPECT_EQ(std::count(game.begin(), game.end(), "--quickPlaySingleplayer"), 1);
  EXPECT_EQ(std::count(game.begin(), game.end(), "--quickPlayMultiplayer"), 0);
  EXPECT_EQ(placeholders(in).at("quickPlayMultiplayer"), "");
}

// One row of the table: heap size in MB, Java major version, whether the Java is a managed one,
// the collector setting, and the flags expected from these.
struct GcCase {
  uint32_t ram;
  uint32_t major;
  bool managed;
  std::string gc;
  std::vector<std::string> memory;  // the arguments after -Xmx up to the shared flags
};

class GcChoice : public ::testing::TestWithParam<GcCase> {};

TEST_P(GcChoice, MemoryAndCollectorFlags) {
  const auto& c = GetParam();
  auto in = inputs(Json::object(), "x");
  in.settings_ram_mb = c.ram;
  in.java_major = c.major;
  in.managed_java = c.managed;
  in.gc = c.gc;
  auto jvm = build_command_line(in).jvm;
  // The flags that depend on the case lie between -Xmx, which must be first, and this shared flag.
  // Cutting the list here keeps the shared flags out of the table.
  auto end = std::find(jvm.begin(), jvm.end(), "-XX:+DisableExplicitGC");
  EXPECT_EQ(jvm.front(), "-Xmx" + std::to_string(c.ram) + "M");
  EXPECT_EQ(std::vector<std::string>(jvm.begin() + 1, end), c.memory);
}

// The unlock flag has to stay in front: the JVM refuses an experimental option such as
// G1NewSizePercent unless the unlock precedes it.
const std::vector<std::string> kG1 = {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC",
                                      "-XX:G1NewSizePercent=20",          "-XX:G1ReservePercent=20",
                                      "-XX:MaxGCPauseMillis=50",          "-XX:G1HeapRegionSize=32M",
                                      "-XX:+ParallelRefProcEnabled"};
// The G1 rows differ only in the starting heap, so that is the one parameter.
std::vector<std::string> g1(const std::string& xms) {
  std::vector<std::string> v = {xms};
  v.insert(v.end(), kG1.begin(), kG1.end());
  return v;
}

// For ZGC the soft limit at 4096 MB is 60 percent, 2457.6 cut to 2457, while at 1500 MB it is the
// whole heap and not 900. For G1 the starting heap is 2048 MB, but 1500 when the maximum is 1500,
// as a JVM won't start with -Xms above -Xmx. ZGenerational is expected for Java 21 and 22 and no
// longer for 23, where ZGC is generational by default. With "auto", Java 17 gets G1.
INSTANTIATE_TEST_SUITE_P(
    Table, GcChoice,
    ::testing::Values(GcCase{4096,
                             21,
                             true,
                             "auto",
                             {"-Xms1024M", "-XX:+UseZGC", "-XX:SoftMaxHeapSize=2457M", "-XX:+ZGenerational"}},
                      GcCase{1500,
                             22,
                             true,
                             "zgc",
                             {"-Xms1024M", "-XX:+UseZGC", "-XX:SoftMaxHeapSize=1500M", "-XX:+ZGenerational"}},
                      GcCase{
                          4096, 23, true, "auto", {"-Xms1024M", "-XX:+UseZGC", "-XX:SoftMaxHeapSize=2457M"}},
                      GcCase{4096, 17, true, "auto", g1("-Xms2048M")},
                      GcCase{4096, 21, true, "g1", g1("-Xms2048M")},
                      // A Java chosen by path always runs with G1.
                      GcCase{1500, 21, false, "zgc", g1("-Xms1500M")}));

// The document has neither an argument list nor a main class, so the library path, the classpath
// and the main class must come from built-in fallbacks. It names no logging file either, and
// ${path} then ends in client.xml. The classpath is joined with a colon, the separator on Unix
// systems.
TEST(LaunchArguments, VersionsWithoutJvmListsGetTheLibraryPathAndClasspath) {
  auto in = inputs(Json{{"logging", {{"client", {{"argument", "-Dlog=${path}"}}}}}}, "old");
  auto jvm = build_command_line(in).jvm;
  std::vector<std::string> tail(jvm.end() - 4, jvm.end());
  EXPECT_EQ(
      tail,
      (std::vector<std::string>{
          "-Dlog=/data/meta/assets/log_configs/client.xml", "-Djava.library.path=/data/meta/natives/old",
          "-cp", "/data/meta/libraries/com/example/lib/1.0/lib-1.0.jar:/data/meta/versions/old/old.jar"}));
  EXPECT_EQ(build_command_line(in).main_class, "net.minecraft.client.main.Main");
}

// An object in place of a list adds nothing. In the list, 7 and the inner 1 are skipped as they
// aren't texts, "qp" is dropped because its feature isn't set, and the object value adds nothing
// whether or not its rule matches the running kernel. For "kept", the general allow stands because
// the later disallow applies to macOS alone.
TEST(LaunchArguments, RuleListsAndPlaceholders) {
  std::vector<std::string> out;
  push_rule_arguments(Json::object(), {}, out);
  push_rule_arguments(parse_json(R"([
      "plain", 7,
      {"value": ["a", 1, "b"]},
      {"rules": [{"action": "allow", "features": {"is_quick_play_multiplayer": true}}], "value": "qp"},
      {"rules": [{"action": "allow", "os": {"name": "linux", "version": "^5"}}], "value": {"x": 1}},
      {"rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}], "value": "kept"}
    ])"),
                      {{"has_custom_resolution", true}}, out);
  EXPECT_EQ(out, (std::vector<std::string>{"plain", "a", "b", "kept"}));

  Placeholders map = {{"auth_player_name", "Steve"}, {"a", "${b}"}};
  // An unknown placeholder stays as written instead of becoming empty.
  EXPECT_EQ(substitute_placeholders("${auth_player_name}-${arch}", map), "Steve-${arch}");
  EXPECT_EQ(substitute_placeholders("no placeholders", map), "no placeholders");
  EXPECT_EQ(substitute_placeholders("${auth_player_name}", {}), "${auth_player_name}");
}

// An offline account with no token gets "0", and auth_session is built from that replacement, not
// from the empty text. An asset index id that is a number reads as empty. Width and height are
// chosen separately: 1280 from the settings, 900 from the instance. Without a destination the
// quick play keys are missing, not empty.
TEST(LaunchArguments, PlaceholdersFromTheAccountAndSettings) {
  auto in = inputs(Json{{"assetIndex", {{"id", 5}}}}, "v");
  in.access_token = "";
  in.xuid = "";
  in.account_kind = "offline";
  in.instance_height = 900;
  auto m = placeholders(in);
  EXPECT_EQ(m.at("auth_access_token"), "0");
  EXPECT_EQ(m.at("auth_session"), "token:0:0123456789abcdef0123456789abcdef");
  EXPECT_EQ(m.at("auth_xuid"), "0");
  EXPECT_EQ(m.at("user_type"), "legacy");
  EXPECT_EQ(m.at("assets_index_name"), "");
  EXPECT_EQ(m.at("resolution_width"), "1280");
  EXPECT_EQ(m.at("resolution_height"), "900");
  EXPECT_EQ(m.at("version_type"), "Corvane Client");
  EXPECT_EQ(m.count("quickPlaySingleplayer"), 0u);
}

// Two rules work together here: the token is replaced inside longer arguments too, and whatever
// follows --accessToken is masked even if it differs from the token, like "short".
TEST(LaunchArguments, LoggedCommandMasksTheTokenWhereverItAppears) {
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.secret-token";
  std::vector<std::string> args = {
      "-Xmx2G", "--accessToken", token, "--session", "token:" + token + ":uuid", "--accessToken", "short"};
  EXPECT_EQ(loggable_command(args, token),
            "-Xmx2G --accessToken *** --session token:***:uuid --accessToken ***");
  // The offline token "0" is no secret; masking it would blank every zero.
  EXPECT_EQ(loggable_command({"--width", "1280"}, "0"), "--width 1280");
}

// The isolated home keeps the settings change away from the real ones, and the language is fixed
// because the last check compares a translated message.
TEST(LaunchArguments, ServerTextMustBeAPlainAddressOrWorld) {
  test::IsolatedHome home;
  auto s = current_settings();
  s.language = "en";
  store_settings(s);

  EXPECT_FALSE(parse_destination(std::nullopt).server);
  EXPECT_EQ(parse_destination("mc.hypixel.net").server, "mc.hypixel.net");
  EXPECT_EQ(parse_destination("127.0.0.1:41234").server, "127.0.0.1:41234");
  EXPECT_EQ(parse_destination("world:").world, "");
  // World names may hold spaces and letters beyond ASCII, whereas a server with a space is refused
  // below.
  EXPECT_EQ(parse_destination("world:Nový svět").world, "Nový svět");
  // Ports must lie between 1 and 65535, so 0 and 70000 fail. A leading dash is refused for hosts
  // and worlds alike, since the game could read such a value as an option of its own.
  for (const char* bad : {"", "--demo", "a b", "host:", "host:0", "host:70000", "host:25565:1", "x;rm -rf",
                          "-host", "world:--demo", "world:a/b"}) {
    EXPECT_NE(test::error_text([&] { parse_destination(std::string(bad)); }), "<no error>") << bad;
  }
  EXPECT_EQ(test::error_text([] { parse_destination(std::string("a b")); }),
            "The server address \"a b\" isn't valid (expected host or host:port).");
}

}  // namespace
}  // namespace cv::launch
