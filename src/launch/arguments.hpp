#pragma once
// The game's command line: the placeholder map, the feature flags, the JVM arguments, the main
// class and the game arguments, from values the launch already holds. Pure computation: nothing
// here touches the network or a file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "minecraft/rules.hpp"

namespace cv::launch {

// Where a launch goes: nowhere in particular, a server, or a singleplayer world.
struct Destination {
  std::optional<std::string> server;  // host or host:port
  std::optional<std::string> world;   // the world's folder name
};

// Reads the page's `server` text: absent is a plain launch, "world:<name>" a world, anything else
// a server address. The address reaches the game's own argument parser, so only a plain host name
// or address with an optional port is accepted; anything else throws an Error saying so.
Destination parse_destination(const std::optional<std::string>& server);

struct ArgumentInputs {
  Json version;  // the merged version document
  std::string version_id;
  std::filesystem::path data_dir;
  std::filesystem::path game_dir;
  std::filesystem::path game_assets;
  std::filesystem::path natives_dir;
  std::vector<std::string> classpath;  // the client jar last

  // The account.
  std::string account_kind;
  std::string username;
  std::string uuid;
  std::string access_token;
  std::string xuid;

  // The instance's own values (absent: the settings decide) and the settings copy.
  std::optional<uint32_t> instance_ram_mb;
  std::optional<uint32_t> instance_width;
  std::optional<uint32_t> instance_height;
  std::string instance_jvm_args;
  uint32_t settings_ram_mb = 0;
  uint32_t settings_width = 0;
  uint32_t settings_height = 0;
  std::string gc;
  std::string settings_jvm_args;
  std::string ms_client_id;

  uint32_t java_major = 8;
  bool managed_java = false;
  Destination destination;
};

using Placeholders = std::map<std::string, std::string>;

struct CommandLine {
  std::vector<std::string> jvm;  // substituted
  std::string main_class;
  std::vector<std::string> game;  // substituted
  // JVM arguments, the main class, then the game arguments.
  std::vector<std::string> arguments() const;
};

// The version's own `arguments.game` carries quick play.
bool supports_quick_play(const Json& version);
minecraft::FeatureFlags feature_flags(const ArgumentInputs& in);
Placeholders placeholders(const ArgumentInputs& in);
// True when the runtime is the managed one, of major 21 or later, and `gc` is not "g1".
bool use_zgc(const ArgumentInputs& in);

CommandLine build_command_line(const ArgumentInputs& in);

// Replaces every "${key}" of the map; unknown placeholders stay as they are.
std::string substitute_placeholders(const std::string& argument, const Placeholders& map);
// Appends the entries of a version argument list whose rules match: texts, and the text values of
// matching objects.
void push_rule_arguments(const Json& list, const minecraft::FeatureFlags& flags,
                         std::vector<std::string>& out);

// A path as the command line and the log carry it: its bytes as valid UTF-8.
std::string path_text(const std::filesystem::path& p);

// The command line as it may be logged: the arguments after the executable joined by spaces, the
// one after "--accessToken" written as "***" and the token masked wherever else it appears
// (the session placeholder carries it too).
std::string loggable_command(const std::vector<std::string>& arguments, const std::string& access_token);

}  // namespace cv::launch
