/*
 * Registers the page commands that answer from settings, memory and disk figures and the log, and
 * builds the logs window. Bodies registered here run on the main thread and return JSON, null when
 * there is nothing to report. The open_logs_window command goes through the service table, whose
 * entry leads back to open_logs_window below, which posts the real work to the main loop.
 */
#include "lib/app_commands.hpp"

#include <cstdio>

#include "core/services.hpp"
#include "core/version.hpp"
#include "lib/app_context.hpp"
#include "logger/log.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv {

namespace {

// Reuses the window labelled "logs" if it exists, so a second request brings the first window
// forward.
void build_logs_window(shell::App& app) {
  if (app.has_window("logs")) {
    app.show("logs");
    app.unminimize("logs");
    app.focus("logs");
    return;
  }
  // This runs as a posted task with no caller left to catch, so a failure ends here as a line on
  // stderr.
  try {
    app.open_window(logs_window_def());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "logs window failed to open: %s\n", e.what());
  }
}

}  // namespace

void open_logs_window(shell::App& app) {
  app.post([&app] { build_logs_window(app); });
}

bool has_curseforge_key() {
  // Trimming makes a setting of nothing but spaces count as no key.
  return CV_HAS_BUILTIN_CF_KEY || !text::trim(current_settings().curseforgeKey).empty();
}

// The recommendation comes from tier_total_mb alone; total_mb is only reported.
OrderedJson system_info_json(uint64_t total_mb, uint64_t tier_total_mb, bool has_cf_key) {
  OrderedJson j;
  j["totalRamMb"] = total_mb;
  j["recommendedRamMb"] = recommended_ram_mb_for(tier_total_mb);
  j["version"] = kProductVersion;
  j["hasCfKey"] = has_cf_key;
  return j;
}

void register_app_commands(CommandRegistry& r) {
  r.add("get_settings", RunsOn::Main, [](const Args&, const CommandContext&) -> OrderedJson {
    return settings_to_page_json(current_settings());
  });

  r.add("save_settings", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    const Json& sent = a.record("settings", settings_refuse_repeated_key);
    // Laid over the stored record under the save lock, so a move that ends meanwhile keeps its folder.
    update_settings([&](Settings& current) {
      try {
        current = settings_from_page(sent, current);
      } catch (const Error& e) {
        // Rethrown as an ArgError, a rejected record reaches the page as an argument error, which
        // run_command does not log.
        throw ArgError("settings", a.command(), e.text());
      }
    });
    return nullptr;
  });

  r.add("system_info", RunsOn::Main, [](const Args&, const CommandContext&) -> OrderedJson {
    uint64_t t1 = total_ram_mb();
    uint64_t t2 = total_ram_mb();
    return system_info_json(t1, t2, has_curseforge_key());
  });

  r.add("free_space", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    auto bytes = fs::free_space_bytes(a.text("path"));
    return bytes ? OrderedJson(*bytes) : OrderedJson(nullptr);
  });

  r.add("open_logs_window", RunsOn::Main, [](const Args&, const CommandContext&) -> OrderedJson {
    services().app.open_logs_window();
    return nullptr;
  });

  r.add("log_frontend", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    auto level = text::to_upper(a.text("level"));
    auto message = a.text("message");
    log::write_log_line(level, "ui", message);
    return nullptr;
  });

  r.add("log_path", RunsOn::Main, [](const Args&, const CommandContext&) -> OrderedJson {
    // A Linux path may hold arbitrary bytes, while JSON text has to be UTF-8.
    return text::to_valid_utf8(log::log_file_path().string());
  });
}

}  // namespace cv
