#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "core/user_paths.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "shell/file_drop.hpp"
#include "shell/file_scope.hpp"
#include "shell/gl_probe.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/page_client.hpp"
#include "shell/plugins.hpp"
#include "shell/scheme.hpp"

namespace cv::shell {

namespace {

std::string js_string(const std::string& s) { return dump_compact(Json(s)); }

struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool decorations = true;
  // The last button press on the page, for window dragging and resizing started by the page.
  guint press_button = 0;
  gint press_x = 0, press_y = 0;
  guint32 press_time = GDK_CURRENT_TIME;
  // Files being dragged over the page from the desktop (the "drag-drop" event).
  bool drag_active = false;
  std::vector<std::string> drag_paths;
  gint drag_x = -1, drag_y = -1;
  guint drag_leave_timer = 0;
  // Events (and answers behind them) waiting for the next delivery script, as comma-separated items.
  std::string queued;
};

class Shell;

// One page call waiting for its answer; the answer may come from any thread.
struct PendingReply {
  Shell* shell;
  std::string window;
  // The page's number for the call, when it gave one: the answer can then travel in a delivery script.
  std::optional<std::int64_t> call_id;
  WebKitScriptMessageReply* reply;
  JSCContext* jsc;
  std::atomic<bool> answered{false};
};

class Shell final : public App, public PluginHost {
 public:
  Shell(AppContext ctx, Hooks hooks, bool automation)
      : ctx_(std::move(ctx)), hooks_(std::move(hooks)), automation_(automation) {
    if (ctx_.file_scope) scope_.set_dynamic_dirs(ctx_.file_scope);
  }

  int run(int argc, char** argv) {
    // The single-instance guard: GApplication owns the identifier on the session
    // bus; a later start hands its command line over and ends with the primary's status (0).
    app_ = gtk_application_new(ctx_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app_, "startup", G_CALLBACK(&Shell::on_startup), this);
    g_signal_connect(app_, "command-line", G_CALLBACK(&Shell::on_command_line), this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(&Shell::on_shutdown), this);
    // The opener, dialog, updater and process operations answer the page's plugin calls (see
    // plugins.cpp); the global shortcut service connects to X11 on first use.
    int status = g_application_run(G_APPLICATION(app_), argc, argv);
    alive_ = false;
    g_object_unref(app_);
    app_ = nullptr;
    if (restart_) relaunch(argc, argv);
    return exit_requested_ ? exit_code_ : status;
  }

  // App --------------------------------------------------------------------------------------
  bool post(std::function<void()> fn) override {
    if (!alive_) return false;
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return true;
  }

  void emit(const std::string& event, const std::string& payload_json) override {
    std::string item = event_item(event, payload_json);
    post([this, item = std::move(item)] {
      for (auto& w : windows_) enqueue(*w, item);
    });
  }

  void emit_to(const std::string& label, const std::string& event, const std::string& payload_json) override {
    if (auto* w = find(label)) enqueue(*w, event_item(event, payload_json));
  }

  bool has_window(const std::string& label) override { return find(label) != nullptr; }

  void open_window(const WindowDef& def) override {
    if (find(def.label)) throw Error("a window labelled " + def.label + " exists already");
    create_window(def);
  }

  bool show(const std::string& label) override {
    auto* w = find(label);
    if (!w) return false;
    gtk_widget_show(w->window);
    return true;
  }
  bool unminimize(const std::string& label) override {
    auto* w = find(label);
    if (!w) return false;
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return true;
  }
  bool focus(const std::string& label) override {
    auto* w = find(label);
    if (!w) return false;
    gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return true;
  }
  bool hide(const std::string& label) override {
    auto* w = find(label);
    if (!w) return false;
    gtk_widget_hide(w->window);
    return true;
  }
  bool is_visible(const std::string& label) override {
    auto* w = find(label);
    return w && gtk_widget_get_visible(w->window);
  }

  bool exit(int code) override {
    if (!alive_ || !app_) return false;
    exit_requested_ = true;
    exit_code_ = code;
    g_application_quit(G_APPLICATION(app_));
    return true;
  }

  std::optional<std::filesystem::path> resource_dir() override {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    buf[n] = '\0';
    return std::filesystem::path(buf).parent_path();
  }

  void allow_file_scope(const std::filesystem::path& dir) override { scope_.allow_dir(dir); }
  void set_file_scope_dir(const std::string& name, const std::filesystem::path& dir) override {
    scope_.set_named_dir(name, dir);
  }
  void allow_file(const std::filesystem::path& file) override { scope_.allow_file(file); }

  void register_shortcut(const std::string& accelerator) override {
    if (!shortcuts_) {
      shortcuts_ = std::make_unique<GlobalShortcuts>([this](const std::string& acc) {
        if (hooks_.on_shortcut) hooks_.on_shortcut(*this, acc);
      });
    }
    shortcuts_->add(accelerator);
  }
  void unregister_shortcuts() override {
    if (shortcuts_) shortcuts_->clear();
  }

  // PluginHost ---------------------------------------------------------------------------------
  App& app() override { return *this; }
  const AppContext& context() const override { return ctx_; }
  void request_close(const std::string& label) override {
    if (auto* w = find(label)) close_window(w);
  }
  void restart() override {
    restart_ = true;
    exit(0);
  }
  GtkWindow* gtk_window(const std::string& label) override {
    auto* w = find(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
  }
  void start_dragging(const std::string& label) override {
    auto* w = find(label);
    if (!w || w->press_button == 0 || w->press_button > 5) return;
    // The page asks after its own round trip; a button released by then (a quick click) must not
    // start a move, or the window manager would carry the window until the next click.
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(w->window)));
    GdkModifierType held{};
    if (!gdk || !pointer) return;
    gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &held);
    if (!(held & (GDK_BUTTON1_MASK << (w->press_button - 1)))) return;
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->press_button), w->press_x,
                               w->press_y, w->press_time);
  }

 private:
  // Start-up --------------------------------------------------------------------------------------
  static void on_startup(GApplication* app, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    // The application lives until exit() ends it, not until its last window closes.
    g_application_hold(app);
    s->create_web_context();
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (!s->started_) {
      s->started_ = true;
      // The windows and the set-up step wait for the loop to run.
      s->post([s] { s->ready(); });
      return 0;
    }
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    if (s->hooks_.on_second_instance) s->hooks_.on_second_instance(*s, args, cwd ? cwd : "");
    g_application_command_line_set_exit_status(cmdline, 0);
    return 0;
  }

  static void on_shutdown(GApplication*, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (s->hooks_.on_run_event) s->hooks_.on_run_event(*s, RunEvent::Exit, "");
    s->shortcuts_.reset();
    while (!s->windows_.empty()) gtk_widget_destroy(s->windows_.back()->window);
  }

  void ready() {
    for (const auto& def : ctx_.windows) {
      if (!find(def.label)) create_window(def);
    }
    if (hooks_.setup) hooks_.setup(*this);
    if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent::Ready, "");
  }

  void create_web_context() {
    auto base = paths::webview_dir();
    auto data = (base / "data").string();
    auto cache = (base / "cache").string();
    auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                    "base-cache-directory", cache.c_str(), nullptr);
    web_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(web_, kAppScheme, &Shell::on_app_request, this, nullptr);
    webkit_web_context_register_uri_scheme(web_, kFileScheme, &Shell::on_file_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_);
    // A secure origin of its own gives the page local storage, the clipboard and Web Audio.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kFileScheme);
    // The media player opens only web protocols, so the page plays local clips from their bytes.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kFileScheme);
    if (automation_) {
      webkit_web_context_set_automation_allowed(web_, TRUE);
      // A bench may load its own web-process extension (the memory bench's forced collection);
      // only a WebDriver session can ask for one.
      if (const char* dir = g_getenv("CV_AUTOMATION_WEB_EXTENSIONS"); dir && *dir)
        webkit_web_context_set_web_extensions_directory(web_, dir);
      g_signal_connect(web_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
    }
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(s->ctx_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, s->ctx_.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_create_view), self);
  }

  // The driver's browsing context is the main window (created now if the loop has not yet).
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (s->ctx_.windows.empty()) return nullptr;
    const auto& def = s->ctx_.windows.front();
    auto* w = s->find(def.label);
    if (!w) w = s->create_window(def);
    return w->view;
  }

  // Windows -----------------------------------------------------------------------------------------
  ShellWindow* find(const std::string& label) {
    for (auto& w : windows_) {
      if (w->label == label) return w.get();
    }
    return nullptr;
  }

  static bool software_gl() {
    static const bool software = [] {
      bool yes = gl_is_software();
      if (yes) log::info("shell", "GL is drawn in software: every window paints without the GL compositor");
      return yes;
    }();
    return software;
  }

  ShellWindow* create_window(const WindowDef& def) {
    auto owned = std::make_unique<ShellWindow>();
    auto* w = owned.get();
    w->label = def.label;
    w->decorations = def.decorations;

    auto* ucm = webkit_user_content_manager_new();
    const std::string origin_pattern = std::string(kAppOrigin) + "/*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    auto app_json = dump_compact(Json{{"name", ctx_.name},
                                      {"version", ctx_.version},
                                      {"identifier", ctx_.identifier},
                                      {"endpoints", ctx_.page_endpoints}});
    auto page_src = page_client_script(app_json);
    auto* page = webkit_user_script_new(page_src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, page);
    webkit_user_script_unref(page);
    auto bridge_src = bridge_script();
    auto* bridge = webkit_user_script_new_for_world(bridge_src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                    allow, nullptr);
    webkit_user_content_manager_add_script(ucm, bridge);
    webkit_user_script_unref(bridge);
    // Only the bridge world sees the handler: page scripts and frames cannot post to it directly.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler,
                                                                           kBridgeWorld);
    g_signal_connect(ucm, "script-message-with-reply-received::cv", G_CALLBACK(&Shell::on_script_message), w);

    auto* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Where GL is drawn in software the compositor only adds cost: every window paints in software
    // (WebGL still works there, its pictures copied into the page's paint).
    if (!def.accelerated || software_gl())
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The app's own page starts media itself (a clip opened in the editor plays once its bytes
    // have been read, after the click that opened it has passed).
    auto* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    w->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", ucm, "settings", settings,
        "website-policies", policies, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    g_object_unref(ucm);
    g_object_set_data(G_OBJECT(w->view), "cv-shell", this);

    GdkRGBA bg{((def.background >> 24) & 0xff) / 255.0, ((def.background >> 16) & 0xff) / 255.0,
               ((def.background >> 8) & 0xff) / 255.0, (def.background & 0xff) / 255.0};
    webkit_web_view_set_background_color(w->view, &bg);

    w->window = gtk_application_window_new(app_);
    auto* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, def.title.c_str());
    gtk_window_set_default_size(win, def.width, def.height);
    if (def.min_width > 0 || def.min_height > 0) {
      GdkGeometry geo{};
      geo.min_width = def.min_width;
      geo.min_height = def.min_height;
      gtk_window_set_geometry_hints(win, nullptr, &geo, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(win, def.decorations);
    if (def.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    set_icon(win);
    paint_background(w->window, bg);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    g_signal_connect(w->window, "delete-event", G_CALLBACK(&Shell::on_delete_event), this);
    g_signal_connect(w->window, "destroy", G_CALLBACK(&Shell::on_destroy), this);
    g_signal_connect(w->view, "close", G_CALLBACK(&Shell::on_view_close), this);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    g_signal_connect(w->view, "create", G_CALLBACK(&Shell::on_create), this);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(&Shell::on_button_press), this);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(&Shell::on_load_failed), this);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), this);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(&Shell::on_drag_data), this);
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(&Shell::on_drag_motion), this);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(&Shell::on_drag_leave), this);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(&Shell::on_drag_drop), this);

    windows_.push_back(std::move(owned));
    auto uri = std::string(kAppOrigin) + "/" + def.page;
    webkit_web_view_load_uri(w->view, uri.c_str());
    gtk_widget_show_all(w->window);
    return w;
  }

  // The window itself in the page's background: until the web view draws its first frame, GTK
  // shows the window's own background (the desktop theme's light grey otherwise).
  static void paint_background(GtkWidget* window, const GdkRGBA& bg) {
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d, %d, %d, %.3f); }",
                  static_cast<int>(bg.red * 255 + 0.5), static_cast<int>(bg.green * 255 + 0.5),
                  static_cast<int>(bg.blue * 255 + 0.5), bg.alpha);
    auto* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css, -1, nullptr))
      gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  void set_icon(GtkWindow* win) {
    if (ctx_.icon_size <= 0 ||
        ctx_.icon_rgba.size() != static_cast<size_t>(ctx_.icon_size * ctx_.icon_size * 4))
      return;
    auto* pixbuf =
        gdk_pixbuf_new_from_data(ctx_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx_.icon_size,
                                 ctx_.icon_size, ctx_.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
  }

  ShellWindow* by_widget(GtkWidget* widget) {
    for (auto& w : windows_) {
      if (w->window == widget || GTK_WIDGET(w->view) == widget) return w.get();
    }
    return nullptr;
  }

  // The run-event hook may refuse a close (the window then stays, or is hidden by the hook).
  void close_window(ShellWindow* w) {
    if (hooks_.on_run_event && hooks_.on_run_event(*this, RunEvent::CloseRequested, w->label)) return;
    if (find(w->label)) gtk_widget_destroy(w->window);
  }

  static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (auto* w = s->by_widget(widget)) s->close_window(w);
    return TRUE;
  }

  static void on_view_close(WebKitWebView* view, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (auto* w = s->by_widget(GTK_WIDGET(view))) s->close_window(w);
  }

  // Files dragged from the desktop. The web view asks for the drag's data while the pointer moves
  // over it; its uri-list names the files. GTK sends drag-leave also right before drag-drop, so a
  // leave is told to the page only when no drop follows within a moment.
  void emit_drag(ShellWindow* w, const char* type) {
    emit_to(w->label, kDragDropEvent,
            dump_compact(drag_drop_payload(type, w->drag_paths, w->drag_x, w->drag_y)));
  }

  void cancel_drag_leave(ShellWindow* w) {
    if (w->drag_leave_timer) g_source_remove(w->drag_leave_timer);
    w->drag_leave_timer = 0;
  }

  void end_drag(ShellWindow* w) {
    cancel_drag_leave(w);
    w->drag_active = false;
    w->drag_paths.clear();
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint,
                           guint, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    auto* w = s->by_widget(widget);
    if (!w || w->drag_active || !data) return;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    auto paths = local_paths_of_uris(uris);
    g_strfreev(uris);
    if (paths.empty()) return;
    w->drag_active = true;
    w->drag_paths = std::move(paths);
    w->drag_x = x;
    w->drag_y = y;
    s->emit_drag(w, "enter");
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    auto* w = s->by_widget(widget);
    if (!w || !w->drag_active) return FALSE;
    s->cancel_drag_leave(w);
    if (x != w->drag_x || y != w->drag_y) {
      w->drag_x = x;
      w->drag_y = y;
      s->emit_drag(w, "over");
    }
    return FALSE;  // the web view goes on handling the drag
  }

  struct DragLeave {
    Shell* shell;
    std::string label;
  };

  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    auto* w = s->by_widget(widget);
    if (!w || !w->drag_active) return;
    s->cancel_drag_leave(w);
    w->drag_leave_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 150,
        [](gpointer p) -> gboolean {
          auto* d = static_cast<DragLeave*>(p);
          if (auto* win = d->shell->find(d->label)) {
            win->drag_leave_timer = 0;
            d->shell->emit_drag(win, "leave");
            d->shell->end_drag(win);
          }
          return G_SOURCE_REMOVE;
        },
        new DragLeave{s, w->label}, [](gpointer p) { delete static_cast<DragLeave*>(p); });
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    auto* w = s->by_widget(widget);
    if (!w || !w->drag_active) return FALSE;
    w->drag_x = x;
    w->drag_y = y;
    // The dropped files are the user's: the page may name them back (a drop's earlier events are
    // not), as content for an instance, the one thing the page does with a drop.
    note_user_paths(PickPurpose::Content, w->drag_paths);
    s->emit_drag(w, "drop");
    s->end_drag(w);
    return FALSE;  // the page's own drop handling (which refuses to open the file) still runs
  }

  static void on_destroy(GtkWidget* widget, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (auto* w = s->by_widget(widget)) s->cancel_drag_leave(w);
    auto& ws = s->windows_;
    ws.erase(std::remove_if(ws.begin(), ws.end(), [&](const auto& w) { return w->window == widget; }),
             ws.end());
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
    auto* s = static_cast<Shell*>(self);
    auto* w = s->by_widget(GTK_WIDGET(view));
    log::warn("shell", "web process of window {} ended ({}), reloading", w ? w->label : "?",
              static_cast<int>(reason));
    webkit_web_view_reload(view);
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    log::warn("shell", "page {} failed to load: {}", uri ? uri : "", error ? error->message : "");
    return FALSE;
  }

  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* ev, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    auto* w = s->by_widget(widget);
    if (!w || ev->type != GDK_BUTTON_PRESS) return FALSE;
    w->press_button = ev->button;
    w->press_x = static_cast<gint>(ev->x_root);
    w->press_y = static_cast<gint>(ev->y_root);
    w->press_time = ev->time;
    // Frameless windows get their resize edges from the shell.
    if (w->decorations || ev->button != 1) return FALSE;
    auto* win = GTK_WINDOW(w->window);
    if (gtk_window_is_maximized(win) || !gtk_window_get_resizable(win)) return FALSE;
    int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    constexpr double edge = 5;
    bool left = ev->x < edge, right = ev->x >= width - edge, top = ev->y < edge,
         bottom = ev->y >= height - edge;
    if (!(left || right || top || bottom)) return FALSE;
    GdkWindowEdge e = top      ? (left    ? GDK_WINDOW_EDGE_NORTH_WEST
                                  : right ? GDK_WINDOW_EDGE_NORTH_EAST
                                          : GDK_WINDOW_EDGE_NORTH)
                      : bottom ? (left    ? GDK_WINDOW_EDGE_SOUTH_WEST
                                  : right ? GDK_WINDOW_EDGE_SOUTH_EAST
                                          : GDK_WINDOW_EDGE_SOUTH)
                               : (left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST);
    gtk_window_begin_resize_drag(win, e, static_cast<gint>(ev->button), w->press_x, w->press_y, ev->time);
    return TRUE;
  }

  // Navigation stays inside the app's own origin; outside links go to the desktop's handler.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (uri && webkit_navigation_action_is_user_gesture(action) && s->ctx_.permissions.opener_allows(uri)) {
      open_uri_externally(uri);
    } else {
      log::warn("shell", "refused navigation to {}", uri ? uri : "");
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // Commands from the page ----------------------------------------------------------------------------
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    auto* s = static_cast<Shell*>(g_object_get_data(G_OBJECT(w->view), "cv-shell"));
    auto pending = std::make_shared<PendingReply>();
    pending->shell = s;
    pending->window = w->label;
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto respond = [pending](bool ok, const std::string& text) {
      if (pending->answered.exchange(true)) return;
      pending->shell->post([pending, ok, text] {
        // Events queued before the answer reach the page before it: the answer then goes in the
        // same delivery script, behind them, and the message reply only says so.
        std::string answer = (ok ? "1" : "0") + text;
        auto* win = pending->shell->find(pending->window);
        if (win && !win->queued.empty() && pending->call_id) {
          pending->shell->enqueue(*win, "[\"r\"," + std::to_string(*pending->call_id) + "," +
                                            (ok ? "true" : "false") + "," + js_string(text) + "]");
          answer = "2";
        }
        auto* v = jsc_value_new_string(pending->jsc, answer.c_str());
        webkit_script_message_reply_return_value(pending->reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->jsc);
      });
    };

    // The bridge runs only in top frames of the app's origin; the view's page must be ours too.
    if (!is_app_uri(webkit_web_view_get_uri(w->view))) {
      respond(false, "commands are accepted only from the application's own pages");
      return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    CommandRequest req;
    req.window = w->label;
    req.respond = respond;
    try {
      pending->call_id = read_command_message(text, req);
    } catch (const Error& e) {
      respond(false, e.text());
      return TRUE;
    } catch (...) {
      respond(false, "malformed command message");
      return TRUE;
    }
    // Start-up timing: when the page first reached the native side.
    if (!s->first_command_seen_) {
      s->first_command_seen_ = true;
      log::debug("shell", "first page command {} from window {}", req.name, w->label);
    }
    if (req.name.rfind("plugin:", 0) == 0) {
      handle_plugin(*s, w->label, req);
      return TRUE;
    }
    bool taken = s->hooks_.invoke && s->hooks_.invoke(req);
    if (!taken) respond(false, "Command " + req.name + " not found");
    return TRUE;
  }

  // Events to pages ----------------------------------------------------------------------------------
  // Each script evaluation costs the web process an IPC round and a compile, so a window's events
  // go out together in one script: as soon as the loop is free, but at most once per frame (a page
  // cannot show them any sooner).
  static constexpr gint64 kFlushIntervalUs = 16000;

  // A delivery script carries ["e", event, payload] and ["r", call, ok, text] items in order.
  static std::string event_item(const std::string& event, const std::string& payload_json) {
    return "[\"e\"," + js_string(event) + "," + payload_json + "]";
  }

  void enqueue(ShellWindow& w, const std::string& item) {
    if (!w.queued.empty()) w.queued += ',';
    // A script that is not UTF-8 is not run at all: one bad item must not cost the others.
    if (text::is_valid_utf8(item))
      w.queued += item;
    else
      w.queued += text::to_valid_utf8(item);
    if (flush_source_) return;
    gint64 wait = last_flush_us_ + kFlushIntervalUs - g_get_monotonic_time();
    auto ms = static_cast<guint>(wait > 0 ? (wait + 999) / 1000 : 0);
    flush_source_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer p) -> gboolean {
          auto* s = static_cast<Shell*>(p);
          s->flush_source_ = 0;
          s->last_flush_us_ = g_get_monotonic_time();
          for (auto& win : s->windows_) s->flush(*win);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // Whatever else goes to the window's page must follow what is queued.
  void flush(ShellWindow& w) {
    if (w.queued.empty()) return;
    // One string constant, not an array literal: the web process compiles no object literal per
    // item and the bridge world builds no objects only to turn them back into text.
    std::string script = "window.__cvDeliver && window.__cvDeliver(" + js_string("[" + w.queued + "]") + ")";
    w.queued.clear();
    run_in_bridge(w, script);
  }

  void run_in_bridge(ShellWindow& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                        kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
  }

  // Served pages ---------------------------------------------------------------------------------------
  static void on_app_request(WebKitURISchemeRequest* request, gpointer self) {
    serve_app_request(request, static_cast<Shell*>(self)->ctx_);
  }
  static void on_file_request(WebKitURISchemeRequest* request, gpointer self) {
    serve_file_request(request, static_cast<Shell*>(self)->scope_);
  }

  static void relaunch(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    log::error("shell", "restart failed: {}", os_error_text(errno));
  }

  AppContext ctx_;
  Hooks hooks_;
  bool automation_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_ = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  FileScope scope_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  guint flush_source_ = 0;
  gint64 last_flush_us_ = 0;
  bool started_ = false;
  bool first_command_seen_ = false;
  std::atomic<bool> alive_{true};
  bool exit_requested_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
};

}  // namespace

int run(AppContext context, Hooks hooks, int argc, char** argv, bool automation) {
  // The shell is the application handle, which stays valid to the end of the process: tasks that
  // finish after the loop ended may still answer or emit, and find it closed instead of gone.
  auto* shell = new Shell(std::move(context), std::move(hooks), automation);
  return shell->run(argc, argv);
}

}  // namespace cv::shell
