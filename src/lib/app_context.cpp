/*
 * Assembles the description the shell starts from: identity, main window, permissions, update
 * settings, service addresses, a drawn icon and two callbacks. app_context fills it once from
 * constants and the current settings, while assets and language are looked up later through the
 * callbacks. The logs window is left out of the context's window list and has its own definition,
 * which is read when that window is opened. Both windows take their first background colour from
 * window_background.
 */
#include "lib/app_context.hpp"

#include <cmath>
#include <utility>

#include "core/version.hpp"
#include "lib/asset_table.hpp"
#include "net/endpoints.hpp"
#include "settings/settings.hpp"

namespace cv {

namespace {

// Names have the form area:action, and app_context passes the list on as the permitted operations.
// An operation that the page newly relies on therefore needs its exact name here.
std::vector<std::string> page_operations() {
  return {
      // application queries
      "app:name",
      "app:version",
      "app:identifier",
      "app:bundle_type",
      "app:shell_version",
      "app:supports_multiple_windows",
      "app:register_listener",
      "app:remove_listener",
      // events
      "event:listen",
      "event:unlisten",
      "event:emit",
      "event:emit_to",
      // window queries and defaults
      "window:get_all_windows",
      "window:scale_factor",
      "window:inner_position",
      "window:outer_position",
      "window:inner_size",
      "window:outer_size",
      "window:is_fullscreen",
      "window:is_minimized",
      "window:is_maximized",
      "window:is_focused",
      "window:is_decorated",
      "window:is_resizable",
      "window:is_maximizable",
      "window:is_minimizable",
      "window:is_closable",
      "window:is_visible",
      "window:is_enabled",
      "window:is_always_on_top",
      "window:title",
      "window:theme",
      "window:current_monitor",
      "window:primary_monitor",
      "window:monitor_from_point",
      "window:available_monitors",
      "window:cursor_position",
      "window:activity_name",
      "window:scene_identifier",
      "window:internal_toggle_maximize",
      // embedded view
      "webview:get_all_webviews",
      "webview:position",
      "webview:size",
      "webview:internal_toggle_devtools",
      // path operations
      "path:basename",
      "path:dirname",
      "path:extname",
      "path:is_absolute",
      "path:join",
      "path:normalize",
      "path:resolve",
      "path:resolve_directory",
      // images
      "image:new",
      "image:from_bytes",
      "image:from_path",
      "image:rgba",
      "image:size",
      // resources
      "resources:close",
      // menus
      "menu:new",
      "menu:append",
      "menu:prepend",
      "menu:insert",
      "menu:remove",
      "menu:remove_at",
      "menu:items",
      "menu:get",
      "menu:popup",
      "menu:create_default",
      "menu:set_as_app_menu",
      "menu:set_as_window_menu",
      "menu:set_as_macos_window_menu",
      "menu:set_as_macos_help_menu",
      "menu:text",
      "menu:set_text",
      "menu:is_enabled",
      "menu:set_enabled",
      "menu:set_accelerator",
      "menu:is_checked",
      "menu:set_checked",
      "menu:set_icon",
      // tray
      "tray:new",
      "tray:get_by_id",
      "tray:remove_by_id",
      "tray:set_icon",
      "tray:set_icon_as_template",
      "tray:set_icon_with_template",
      "tray:set_menu",
      "tray:set_show_menu_on_left_click",
      "tray:set_temp_dir",
      "tray:set_title",
      "tray:set_tooltip",
      "tray:set_visible",
      // window actions
      "window:minimize",
      "window:toggle_maximize",
      "window:close",
      "window:start_dragging",
      "window:show",
      "window:hide",
      "window:set_focus",
      // native dialogs
      "dialog:message",
      "dialog:open",
      "dialog:save",
      // copies made by the page
      "clipboard:write_text",
      // opener
      "opener:open_url",
      "opener:open_path",
      "opener:reveal_item_in_dir",
      // process
      "process:restart",
      // self-updater
      "updater:check",
      "updater:download",
      "updater:install",
      "updater:download_and_install",
  };
}

// A dark rounded square with a red border and a red "C".
std::vector<uint8_t> window_icon(int n) {
  // Four bytes per pixel, so n = 32 gives 4096 bytes. Starting at zero leaves each skipped pixel
  // with alpha 0.
  std::vector<uint8_t> px(static_cast<size_t>(n * n * 4), 0);
  // The centre lies between pixels when n is even: for n = 32, c is 15.5 and pixels run from -15.5
  // to 15.5 around it.
  const double c = (n - 1) / 2.0, radius = 6;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Distance from the inner square that remains when the corner radius is taken off each side;
      // inside it both values are 0. With n = 32 its half side is 9.5, so pixel (0,0) has dx = dy
      // = 6 and corner is about 8.49, beyond 6 and transparent, while pixel (0,16) has dx = 6, dy
      // = 0 and is kept.
      double dx = std::max(0.0, std::abs(x - c) - (c - radius)),
             dy = std::max(0.0, std::abs(y - c) - (c - radius));
      double corner = std::hypot(dx, dy);
      if (corner > radius) continue;  // outside the rounded square: transparent
      uint8_t r = 0x14, g = 0x14, b = 0x18;
      // The border is two pixels wide. The first test follows the rounded corners, the other two
      // the straight sides: at n = 32 column 1 is 14.5 from the centre, above 13.5, and column 2
      // is exactly 13.5 and no longer border.
      bool border = corner > radius - 2 || std::abs(x - c) > c - 2 || std::abs(y - c) > c - 2;
      double d = std::hypot(x - c, y - c);
      double angle = std::atan2(y - c, x - c);
      // The letter is a ring between radius 6 and 9.5 with a wedge left out. Angle 0 points right,
      // so dropping angles within 0.75 radians of it, about 43 degrees up and down, opens the ring
      // on the right. These sizes are fixed and do not scale with n.
      bool letter = d >= 6 && d <= 9.5 && std::abs(angle) > 0.75;
      if (border || letter) r = 0xe1, g = 0x1d, b = 0x38;
      // Rows are stored top to bottom without padding: for n = 32, pixel x = 1, y = 2 starts at
      // byte (2 * 32 + 1) * 4 = 260.
      auto* p = &px[static_cast<size_t>((y * n + x) * 4)];
      p[0] = r, p[1] = g, p[2] = b, p[3] = 0xff;
    }
  }
  return px;
}

}  // namespace

uint32_t window_background(std::string_view bg_style) {
  // The first colour of each background style the page offers (its "--bg").
  static constexpr std::pair<std::string_view, uint32_t> kStyles[] = {
      {"oled", 0x000000ff},     {"dark", 0x08080aff},   {"graphite", 0x111317ff}, {"void", 0x050506ff},
      {"midnight", 0x05070dff}, {"aurora", 0x04080aff}, {"sakura", 0x0a0508ff},   {"mono", 0x0b0b0cff},
  };
  // Names are compared exactly, including case, so "Dark" matches no entry and takes the fallback,
  // which has the same value as "dark".
  for (const auto& [name, colour] : kStyles) {
    if (name == bg_style) return colour;
  }
  return 0x08080aff;
}

// The label has to stay equal to the one build_logs_window looks for and the one in the permitted
// windows; otherwise an open logs window would not be found again.
shell::WindowDef logs_window_def() {
  shell::WindowDef w;
  w.label = "logs";
  // The same page as the main window, told apart by its query.
  w.page = "index.html?window=logs";
  w.title = "Corvane — Logs";
  w.width = 920;
  w.height = 580;
  w.min_width = 440;
  w.min_height = 320;
  w.decorations = false;  // the logs view draws its own title bar
  // Read on each call, so a logs window opened after a style change gets the new colour.
  w.background = window_background(current_settings().bgStyle);
  w.accelerated = false;  // a scrolling column of text, repainted many times a second during a game
  return w;
}

shell::AppContext app_context() {
  shell::AppContext ctx;
  ctx.name = kProductName;
  ctx.version = kProductVersion;
  ctx.identifier = "app.corvane.Client";
  ctx.description = "Corvane Client - Minecraft launcher for creators";
  ctx.package_name = "corvane-client";

  shell::WindowDef main;
  main.label = "main";
  main.page = "index.html";
  main.title = kProductName;
  main.width = 1180;
  main.height = 720;
  main.min_width = 480;
  main.min_height = 520;
  main.center = true;
  main.decorations = false;
  main.background = window_background(current_settings().bgStyle);
  // The list receives a copy, so changes to main after this point would not reach the context.
  ctx.windows.push_back(main);

  ctx.permissions.windows = {"logs", "main", "overlay"};
  ctx.permissions.operations = page_operations();
  // Patterns for the addresses the page may have opened: mail, telephone and web.
  ctx.permissions.opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"};

  // Not used on Linux (the page asks the application's own update check); no signing key ships.
  ctx.updater.endpoints = {CV_SITE_URL "/latest.json", CV_SITE_URL "/corvane/latest.json"};
  ctx.updater.install_mode = "passive";

  ctx.page_endpoints = {{"avatars", net::endpoint("AVATARS")}, {"skins", net::endpoint("SKINS")}};

  ctx.icon_size = 32;
  // Depends on icon_size being set first, as the pixel buffer must match the size given beside it.
  ctx.icon_rgba = window_icon(ctx.icon_size);
  // Each request searches the packed table again and decompresses its entry; lookup_asset throws
  // when nothing matches, so the shell's call can end in an Error.
  ctx.assets = [](std::string_view path) { return lookup_asset(packed_assets(), path); };
  // Wrapped in a callback so that the language is asked for at the time of use and not frozen when
  // the context is built.
  ctx.english = [] { return is_english(); };
  return ctx;
}

}  // namespace cv
