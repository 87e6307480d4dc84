/*
 * Runs one real launch from start to end and judges it by the game's own log. It finds or creates
 * an instance, optionally adds mods, makes sure there is an account, starts the social bridge and
 * only then launches. After that it polls the log once a second until a milestone appears, the
 * game ends or the polls run out. The last lines and the verdict are printed around killing the
 * game, and the cleanup waits until the instance is no longer busy. Failures in mods, sign-in and
 * cleanup do not decide the verdict; a failed launch is printed and thrown on, without a verdict
 * line.
 */
#include "launch/selftest.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "auth/account.hpp"
#include "core/modes.hpp"
#include "core/print.hpp"
#include "core/services.hpp"
#include "instances/create.hpp"
#include "instances/instance.hpp"
#include "instances/store.hpp"
#include "launch/pipeline.hpp"
#include "launch/registry.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTestAccount = "CorvaneTest";
// Polls are 100 ms apart, so the bridge gets about 2 seconds.
constexpr int kBridgePolls = 20;
// Polls are 1 second apart, so the game has about 3 minutes to reach its milestone.
constexpr int kLogPolls = 180;
constexpr uint64_t kDefaultHoldSecs = 3;
constexpr size_t kLastLines = 25;

// CV_HOLD: an unsigned decimal number of seconds, a leading "+" allowed; anything else gives 3.
uint64_t hold_seconds() {
  auto v = paths::env("CV_HOLD");
  if (!v || !text::is_valid_utf8(*v)) return kDefaultHoldSecs;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // The empty check is needed because all_of is true for an empty range. "+5" gives 5 and "0"
  // gives 0, while "+", "-1" and "5s" give 3.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kDefaultHoldSecs;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Digits alone can still overflow 64 bits; that also falls back to 3.
  if (ec != std::errc() || end != s.data() + s.size()) return kDefaultHoldSecs;
  return n;
}

bool is_running(const std::string& id) {
  auto ids = running_instance_ids();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// latest.log, when the game wrote it during this run.
std::vector<std::string> latest_log_lines(const std::string& id,
                                          std::chrono::system_clock::time_point since) {
  const stdfs::path file = instances::game_dir(id) / "logs" / "latest.log";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  // The nanoseconds matter: with a run begun at 100.5 s, a log written at 100.7 s counts, but cut
  // to whole seconds it would look older than the run.
  const auto modified =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // An older file belongs to an earlier run of a reused instance, and its milestone must not pass
  // this one.
  if (modified < since) return {};
  std::string bytes;
  try {
    bytes = fs::read_file(file);
  } catch (const Error&) {
    return {};
  }
  const std::string text = text::to_valid_utf8(bytes);
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\r\nb\n" gives "a" and "b": the carriage return goes with its newline, and a final newline
  // adds no empty line.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

bool any_line_contains(const std::vector<std::string>& lines, std::initializer_list<const char*> needles) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](const char* n) { return l.find(n) != std::string::npos; });
  });
}

}  // namespace

std::string run_selftest(const std::string& version, const std::string& loader,
                         const std::optional<std::string>& pack, std::ostream& out) {
  // The name is the key between runs: the same loader and version find the same instance again.
  const std::string name = fmt::format("selftest {} {}", loader, version);

  std::optional<instances::Instance> instance;
  for (auto& i : instances::scan_instances()) {
    if (i.name == name) {
      instance = std::move(i);
      break;
    }
  }
  if (!instance) {
    instances::Instance fresh;
    fresh.name = name;
    fresh.mcVersion = version;
    fresh.loader = loader;
    instance = instances::init_instance(fresh);
  }
  const std::string id = instance->id;

  const Services s = services();
  if (pack) {
    const auto slugs = instances::preset_mod_slugs({*pack}, instance->loader, true);
    InstallResult result;
    try {
      result = s.content.install_modrinth_projects(id, slugs, "mod");
    } catch (const Error&) {
      // The install is one call, so its failure reports all the slugs as skipped, and the test
      // goes on without them.
      result.skipped = slugs;
    }
    out << "mods installed: " << print::list(result.installed) << '\n';
    out << "skipped: " << print::list(result.skipped) << '\n';
    out.flush();
  }

  // Remembered before the test account is made, so that the cleanup removes only an account this
  // run added.
  const bool accounts_existed = !auth::load_accounts().accounts.empty();
  if (!accounts_existed) auth::make_offline_account(kTestAccount);

  std::optional<std::string> world;
  if (auto w = paths::env("CV_WORLD"); w && text::is_valid_utf8(*w)) world = *w;

  s.social.start_bridge();
  try {
    if (!s.social.sign_in) throw Error("no social sign-in is installed");
    s.social.sign_in();
  } catch (...) {
    out << "social sign-in skipped: " << current_error().text() << '\n';
    out.flush();
  }
  // Stops as soon as the bridge has its info. After the last poll the launch goes ahead without
  // it.
  for (int i = 0; i < kBridgePolls && !services().social.bridge_info(); ++i) sleep_for(100ms);

  // Two clocks are read: the monotonic one measures the launch, the wall clock is compared with
  // the log file's modification time.
  const auto mono_start = monotonic_now();
  const auto wall_start = wall_now();
  std::optional<std::string> server;
  if (world) server = "world:" + *world;
  std::optional<Error> failure;
  try {
    launch_game(id, server);
  } catch (...) {
    // Kept instead of thrown at once, so that the line with the elapsed time is printed first.
    failure = current_error();
  }
  const auto elapsed = std::max(monotonic_now() - mono_start, std::chrono::steady_clock::duration::zero());
  out << "launch returned after "
      << print::duration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)) << ": "
      << (failure ? "Some(" + print::quoted(failure->text()) + ")" : std::string("None")) << '\n';
  out.flush();
  if (failure) throw *failure;

  bool verdict = false;
  for (int poll = 0; poll < kLogPolls; ++poll) {
    sleep_for(1s);
    std::vector<std::string> lines = instance_log_lines(id);
    // The milestone may stand in the captured output or in the log file, so both are searched.
    auto file_lines = latest_log_lines(id, wall_start);
    lines.insert(lines.end(), file_lines.begin(), file_lines.end());
    // A world launch must reach the player's login; a plain launch has passed once sound or a
    // texture atlas of that width is reported.
    const bool milestone = world ? any_line_contains(lines, {"logged in with entity id"})
                                 : any_line_contains(lines, {"Sound engine started", "Created: 1024x"});
    if (milestone && !world) {
      verdict = true;
      break;
    }
    if (milestone) {
      // In a world, the game must also stay up for a while without a mod failing.
      sleep_for(20s);
      // The lines are read again after the wait, as the earlier copy would miss a failure during
      // those 20 seconds.
      verdict = is_running(id) && !any_line_contains(instance_log_lines(id), {"Mixin apply", "Game crashed"});
      break;
    }
    // Checked after the log, so a milestone written just before the game ended is still seen.
    // Ending without one leaves the verdict false.
    if (!is_running(id)) break;
  }

  // The game, if it still runs, stays up for this time before its last lines are taken.
  sleep_for(std::chrono::seconds(hold_seconds()));
  const auto lines = instance_log_lines(id);
  out << "---- last log lines ----\n";
  // With 100 lines the output starts at index 75. With 25 or fewer it starts at 0, since the
  // unsigned subtraction would wrap.
  for (size_t i = lines.size() > kLastLines ? lines.size() - kLastLines : 0; i < lines.size(); ++i)
    out << lines[i] << '\n';
  out.flush();

  // This also marks the game as killed, so the exit watcher does no crash analysis for it. A game
  // that has already ended is left alone.
  kill_game(id);
  if (!accounts_existed) {
    try {
      // The entry's id is rebuilt from the account name, so it must follow the form the account
      // store uses.
      auth::remove_account_entry("offline-" + auth::offline_uuid(kTestAccount));
    } catch (...) {
    }
  }
  out << "SELFTEST " << (verdict ? "OK" : "FAILED") << '\n';
  out.flush();

  sleep_for(2s);
  // A game slow to exit still holds its instance, and the delete would be refused: wait for it
  // (bounded) instead of leaving the test instance behind.
  for (int i = 0; i < 100 && instances::instance_busy(id); ++i) sleep_for(100ms);
  // With CV_KEEP set the instance stays, and the next run with the same name uses it again.
  if (!paths::env("CV_KEEP")) {
    try {
      instances::delete_instance(id);
    } catch (...) {
    }
  }
  // The verdict has already gone to the stream, so the returned text is empty for OK and FAILED
  // alike.
  return "";
}

void register_selftest_mode() {
  // The arguments are version, loader and an optional mod pack, in that order.
  register_hidden_mode("--selftest", [](const ModeArgs& a, std::ostream& out) {
    return run_selftest(a.text(0), a.text(1), a.at(2), out);
  });
}

}  // namespace cv::launch
