/*
 * Turns a merged version document, the account and the settings into the argument list for java,
 * and renders that list for the log with the access token masked. parse_destination vets the
 * requested server or world beforehand. build_command_line then derives the feature flags and the
 * placeholder map, collects JVM and game arguments as templates, and substitutes the placeholders
 * in a last pass. That order matters: texts are split on whitespace before any value goes in, so a
 * path or world name holding spaces still ends up as one argument.
 */
#include "launch/arguments.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/json_members.hpp"
#include "core/version.hpp"
#include "minecraft/layout.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kDefaultMainClass = "net.minecraft.client.main.Main";
constexpr const char* kDefaultPort = "25565";
// Offline accounts carry the token "0", which is no secret and would blank every zero of the line.
constexpr size_t kMinMaskedToken = 8;

void append_split(const std::string& text, std::vector<std::string>& out) {
  for (auto piece : text::split_whitespace(text)) out.emplace_back(piece);
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// A host name or IPv4 address, optionally followed by ":" and a port from 1 to 65535.
bool is_plain_address(std::string_view s) {
  // The split is at the first colon, so an IPv6 address is refused: what follows holds another
  // colon and fails the digit test. "host:" is refused as well, for its empty port.
  std::string_view host = s, port;
  if (size_t colon = s.find(':'); colon != std::string_view::npos) {
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    // The limit of five digits keeps std::stoi within int; 99999 still gets past here and is
    // stopped by the range check.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    int n = std::stoi(std::string(port));
    if (n < 1 || n > 65535) return false;
  }
  // A leading dash could be read as an option once the host stands on the game's command line. 253
  // is the longest textual form of a DNS name.
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
  return std::all_of(host.begin(), host.end(), is_host_char);
}

// World folder names are the game's own; only what would change how the game reads its argument
// list (a leading dash) or cannot be a folder name is refused.
bool is_plain_world_name(std::string_view s) {
  if (!s.empty() && s.front() == '-') return false;
  // Without the cast, bytes from 0x80 up are negative where char is signed, and every accented
  // UTF-8 name would be refused as a control character.
  return std::none_of(s.begin(), s.end(),
                      [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

Destination parse_destination(const std::optional<std::string>& server) {
  Destination d;
  if (!server) return d;
  // Tested before the address form, so "world:25565" means a world named 25565, not port 25565 on
  // a host called world. A returned Destination has at most one of its two fields set.
  if (server->rfind("world:", 0) == 0) {
    std::string world = server->substr(6);
    if (!is_plain_world_name(world))
      throw Error(tr(fmt::format("Svět „{}“ nelze spustit: název obsahuje nepovolené znaky.", world),
                     fmt::format("The world \"{}\" can't be opened: its name holds characters that aren't "
                                 "allowed.",
                                 world)));
    d.world = std::move(world);
    return d;
  }
  if (!is_plain_address(*server))
    throw Error(
        tr(fmt::format("Adresa serveru „{}“ není platná (čekám host nebo host:port).", *server),
           fmt::format("The server address \"{}\" isn't valid (expected host or host:port).", *server)));
  d.server = *server;
  return d;
}

// The main class is the divider: java takes what stands before it as its own options and hands
// everything after it to the game.
std::vector<std::string> CommandLine::arguments() const {
  std::vector<std::string> all;
  all.reserve(jvm.size() + 1 + game.size());
  all.insert(all.end(), jvm.begin(), jvm.end());
  all.push_back(main_class);
  all.insert(all.end(), game.begin(), game.end());
  return all;
}

// Each element is searched in its serialised form, so the name is found in a bare string as well
// as inside an object's value, whether that is a text or an array. A version without an
// arguments.game array gives false.
bool supports_quick_play(const Json& version) {
  const Json& game = member_or_null(member_or_null(version, "arguments"), "game");
  if (!game.is_array()) return false;
  return std::any_of(game.begin(), game.end(), [](const Json& element) {
    return dump_compact(element).find("quickPlayMultiplayer") != std::string::npos;
  });
}

// The resolution flag is constant because a width and height exist for every launch. The quick
// play flags need both a destination and a version that knows the option; otherwise
// build_command_line adds the destination itself.
minecraft::FeatureFlags feature_flags(const ArgumentInputs& in) {
  bool quick_play = supports_quick_play(in.version);
  return {
      {"has_custom_resolution", true},
      {"is_quick_play_multiplayer", in.destination.server.has_value() && quick_play},
      {"is_quick_play_singleplayer", in.destination.world.has_value() && quick_play},
  };
}

Placeholders placeholders(const ArgumentInputs& in) {
  // The "0" stands in for an empty token in both auth_access_token and auth_session, so the
  // session text then reads "token:0:" followed by the uuid.
  const std::string token = in.access_token.empty() ? "0" : in.access_token;
  Placeholders m;
  m["auth_player_name"] = in.username;
  m["version_name"] = in.version_id;
  m["game_directory"] = path_text(in.game_dir);
  m["assets_root"] = path_text(in.data_dir / "meta" / "assets");
  m["game_assets"] = path_text(in.game_assets);
  m["assets_index_name"] = text_of(member_or_null(in.version, "assetIndex"), "id");
  m["auth_uuid"] = in.uuid;
  m["auth_access_token"] = token;
  m["auth_session"] = fmt::format("token:{}:{}", token, in.uuid);
  m["auth_xuid"] = in.xuid.empty() ? "0" : in.xuid;
  m["clientid"] = in.ms_client_id;
  m["user_type"] = in.account_kind == "msa" ? "msa" : "legacy";
  m["user_properties"] = "{}";
  m["version_type"] = kProductName;
  m["natives_directory"] = path_text(in.natives_dir);
  m["launcher_name"] = "corvane-client";
  m["launcher_version"] = kProductVersion;
  std::string cp;
  for (size_t i = 0; i < in.classpath.size(); ++i) {
    if (i) cp += ':';
    cp += in.classpath[i];
  }
  m["classpath"] = std::move(cp);
  m["classpath_separator"] = ":";
  m["library_directory"] = path_text(in.data_dir / "meta" / "libraries");
  // The instance's own size wins field by field: an instance that sets only the width still takes
  // its height from the settings.
  m["resolution_width"] = std::to_string(in.instance_width.value_or(in.settings_width));
  m["resolution_height"] = std::to_string(in.instance_height.value_or(in.settings_height));
  // A world takes precedence, which leaves the multiplayer value empty. The singleplayer key is
  // entered only for a world; without it, substitution leaves that placeholder as written.
  m["quickPlayMultiplayer"] = in.destination.world ? std::string() : in.destination.server.value_or("");
  m["quickPlayPath"] = "quickplay.json";
  if (in.destination.world) m["quickPlaySingleplayer"] = *in.destination.world;
  return m;
}

// Any gc text other than "g1", the empty one included, selects ZGC on a managed runtime of major
// 21 or later. All other cases take the G1 branch of build_command_line.
bool use_zgc(const ArgumentInputs& in) { return in.managed_java && in.java_major >= 21 && in.gc != "g1"; }

std::string substitute_placeholders(const std::string& argument, const Placeholders& map) {
  if (map.empty() || argument.find("${") == std::string::npos) return argument;
  std::string out = argument;
  for (const auto& [key, value] : map) {
    const std::string needle = "${" + key + "}";
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // can't keep the loop running forever.
    for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + value.size()))
      out.replace(at, needle.size(), value);
  }
  return out;
}

void push_rule_arguments(const Json& list, const minecraft::FeatureFlags& flags,
                         std::vector<std::string>& out) {
  if (!list.is_array()) return;
  for (const Json& element : list) {
    // A bare string carries no rules and is taken unconditionally; only objects are matched
    // against the flags.
    if (element.is_string()) {
      out.push_back(element.get<std::string>());
    } else if (element.is_object()) {
      auto rules = element.find("rules");
      if (!minecraft::matches_rules(rules == element.end() ? Json() : *rules, flags)) continue;
      const Json& value = member_or_null(element, "value");
      if (value.is_string()) {
        out.push_back(value.get<std::string>());
      } else if (value.is_array()) {
        for (const Json& v : value)
          if (v.is_string()) out.push_back(v.get<std::string>());
      }
    }
  }
}

CommandLine build_command_line(const ArgumentInputs& in) {
  const auto flags = feature_flags(in);
  const auto map = placeholders(in);
  const uint32_t ram = in.instance_ram_mb.value_or(in.settings_ram_mb);

  std::vector<std::string> jvm;
  jvm.push_back(fmt::format("-Xmx{}M", ram));
  if (use_zgc(in)) {
    jvm.push_back(fmt::format("-Xms{}M", std::min<uint32_t>(ram, 1024)));
    jvm.push_back("-XX:+UseZGC");
    // The soft limit is 60 % of the heap, but not below 2048 MB or the whole heap if that is
    // smaller. With 4096 MB it is 2457, with 3000 MB it is 2048 because 1800 would be too low, and
    // with 1024 MB it is 1024. The 64-bit product can't overflow for a large ram value.
    jvm.push_back(fmt::format("-XX:SoftMaxHeapSize={}M",
                              std::max<uint64_t>(std::min<uint32_t>(ram, 2048), uint64_t(ram) * 6 / 10)));
    // Majors 21 and 22 have generational ZGC but don't use it by default; from 23 on it is the
    // default mode, so the switch is left out.
    if (in.java_major == 21 || in.java_major == 22) jvm.push_back("-XX:+ZGenerational");
  } else {
    jvm.push_back(fmt::format("-Xms{}M", std::min<uint32_t>(ram, 2048)));
    // The unlock switch has to come first, since HotSpot rejects an experimental option such as
    // G1NewSizePercent that it meets before it.
    for (const char* a : {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
                          "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M",
                          "-XX:+ParallelRefProcEnabled"})
      jvm.push_back(a);
  }
  for (const char* a :
       {"-XX:+DisableExplicitGC", "-XX:ReservedCodeCacheSize=512m", "-XX:+PerfDisableSharedMem",
        "-Dfml.ignoreInvalidMinecraftCertificates=true", "-Dfml.ignorePatchDiscrepancies=true"})
    jvm.push_back(a);

  const Json& client_logging = member_or_null(member_or_null(in.version, "logging"), "client");
  if (const Json& arg = member_or_null(client_logging, "argument"); arg.is_string()) {
    std::string name = text_of(member_or_null(client_logging, "file"), "id");
    // The default name applies only when the id is missing or not a string. An id that is a string
    // always goes to join_plain_name as it is.
    if (!member_or_null(member_or_null(client_logging, "file"), "id").is_string()) name = "client.xml";
    const std::string config = path_text(minecraft::join_plain_name(
        in.data_dir / "meta" / "assets" / "log_configs", name, "logging configuration"));
    std::string a = arg.get<std::string>();
    // "${path}" is filled in here because it isn't a key of the placeholder map and the final pass
    // would leave it alone. The 7 is its length.
    for (size_t at = a.find("${path}"); at != std::string::npos; at = a.find("${path}", at + config.size()))
      a.replace(at, 7, config);
    jvm.push_back(std::move(a));
  }

  const Json& version_jvm = member_or_null(member_or_null(in.version, "arguments"), "jvm");
  if (version_jvm.is_array()) {
    push_rule_arguments(version_jvm, flags, jvm);
  } else {
    // A version without its own JVM list gets the minimum it needs to start: the natives folder
    // and the class path, still as placeholders.
    jvm.push_back("-Djava.library.path=${natives_directory}");
    jvm.push_back("-cp");
    jvm.push_back("${classpath}");
  }
  // User arguments follow the built-in ones because HotSpot lets the last of a repeated option
  // win. A -Xmx in the settings thus overrides the value above, and one in the instance overrides
  // both.
  append_split(in.settings_jvm_args, jvm);
  append_split(in.instance_jvm_args, jvm);

  CommandLine cl;
  const Json& main_class = member_or_null(in.version, "mainClass");
  cl.main_class = main_class.is_string() ? main_class.get<std::string>() : kDefaultMainClass;

  std::vector<std::string> game;
  const bool quick_play = supports_quick_play(in.version);
  if (const Json& legacy = member_or_null(in.version, "minecraftArguments"); legacy.is_string()) {
    // The old single-string form is split while it still holds placeholders. It has no rules that
    // could add the window size, so the size options are appended by hand.
    append_split(legacy.get<std::string>(), game);
    for (const char* a : {"--width", "${resolution_width}", "--height", "${resolution_height}"})
      game.push_back(a);
  } else {
    push_rule_arguments(member_or_null(member_or_null(in.version, "arguments"), "game"), flags, game);
  }
  // Used for versions without quick play. The address has passed parse_destination, so it holds at
  // most one colon: "host:25570" becomes --server host --port 25570, and a bare "host" gets the
  // default port.
  if (in.destination.server && !quick_play) {
    const std::string& address = *in.destination.server;
    size_t colon = address.find(':');
    game.push_back("--server");
    game.push_back(colon == std::string::npos ? address : address.substr(0, colon));
    game.push_back("--port");
    game.push_back(colon == std::string::npos ? kDefaultPort : address.substr(colon + 1));
  }
  // When the version's own list has already produced the option through its rules, adding it again
  // would pass it twice.
  if (in.destination.world && std::find(game.begin(), game.end(), "--quickPlaySingleplayer") == game.end()) {
    game.push_back("--quickPlaySingleplayer");
    game.push_back(*in.destination.world);
  }

  cl.jvm.reserve(jvm.size());
  // The settings' and the instance's JVM arguments go through the same substitution, so
  // placeholders work there too.
  for (const auto& a : jvm) cl.jvm.push_back(substitute_placeholders(a, map));
  cl.game.reserve(game.size());
  for (const auto& a : game) cl.game.push_back(substitute_placeholders(a, map));
  return cl;
}

std::string path_text(const std::filesystem::path& p) { return text::to_valid_utf8(p.string()); }

std::string loggable_command(const std::vector<std::string>& arguments, const std::string& access_token) {
  std::string out;
  bool after_flag = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += ' ';
    std::string a = arguments[i];
    if (after_flag) {
      a = "***";
    } else if (access_token.size() >= kMinMaskedToken) {
      // The step of 3 skips the "***" just written. A token below the minimum length is masked
      // only where it directly follows the flag.
      for (size_t at = a.find(access_token); at != std::string::npos; at = a.find(access_token, at + 3))
        a.replace(at, access_token.size(), "***");
    }
    // The unmasked argument is compared, so masking can't hide the flag from the next round.
    after_flag = arguments[i] == "--accessToken";
    out += a;
  }
  return out;
}

}  // namespace cv::launch
