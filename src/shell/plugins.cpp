/*
 * Carries out a page's plugin calls for the window that made them. handle_plugin splits the call
 * name, asks the permissions before anything runs, then picks a handler by extension and
 * operation. Handlers report through the request's respond callback. Most do so before they
 * return, but the native dialogs only show themselves and answer later from a GTK signal, so what
 * they need then is kept on the heap. Argument readers throw on bad input, and handle_plugin turns
 * the exception into a refusal.
 */
#include "shell/plugins.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "core/user_paths.hpp"
#include "logger/log.hpp"
#include "shell/clipboard.hpp"
#include "shell/pick_dialog.hpp"

namespace cv::shell {

namespace {

using Respond = std::function<void(bool, const std::string&)>;

// A success carries JSON text, so a plain string goes out quoted and "no result" goes out as null.
// Refusals bypass this helper and pass their message as it is.
void answer(const Respond& respond, const Json& value) { respond(true, dump_compact(value)); }

// An argument of the wrong type counts as missing. The exception is caught in handle_plugin and
// becomes the refusal text, so callers need no check of their own.
std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
    throw std::invalid_argument(std::string("missing text argument ") + key);
  }
  return args[key].get<std::string>();
}

// Does not throw: a missing or non-text value gives the fallback. An empty text that is present is
// returned as it is, not replaced.
std::string opt_text(const Json& args, const char* key, const std::string& fallback = "") {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

// Window state the page may ask about; discarded for an operation that is not a query.
Json window_query(GtkWindow* win, const std::string& op) {
  // A window that is not realized yet has no GdkWindow; its state is then taken as 0, so the flag
  // queries below answer false.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  const auto state = gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(win));
  // GTK measures in logical pixels and the page is given device pixels: 800 by 600 at scale 2 is
  // answered as 1600 by 1200. Positions are scaled the same way.
  auto size = [&](int w, int h) { return Json{{"width", w * scale}, {"height", h * scale}}; };
  auto pos = [&](int x, int y) { return Json{{"x", x * scale}, {"y", y * scale}}; };
  if (op == "is_minimized") return static_cast<bool>(state & GDK_WINDOW_STATE_ICONIFIED);
  if (op == "is_fullscreen") return static_cast<bool>(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (op == "is_focused") return static_cast<bool>(gtk_window_is_active(win));
  if (op == "is_decorated") return static_cast<bool>(gtk_window_get_decorated(win));
  if (op == "is_resizable" || op == "is_maximizable") return static_cast<bool>(gtk_window_get_resizable(win));
  if (op == "is_minimizable" || op == "is_closable" || op == "is_enabled") return true;
  if (op == "is_always_on_top") return static_cast<bool>(state & GDK_WINDOW_STATE_ABOVE);
  if (op == "title") {
    const char* t = gtk_window_get_title(win);
    return std::string(t ? t : "");
  }
  if (op == "scale_factor") return scale;
  if (op == "inner_size") {
    // The inner size is that of the window's child, the web view here; the window's own allocation
    // stands in only when it has no child.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(win));
    GtkWidget* w = child ? child : GTK_WIDGET(win);
    return size(gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
  }
  if (op == "outer_size") {
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    return size(w, h);
  }
  if (op == "inner_position" || op == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    return pos(x, y);
  }
  if (op == "theme") return "dark";
  // False, empty text and null are ordinary JSON values, so a separate marker is needed for
  // window_op to tell "not a query" from an answer and go on to the remaining operations.
  return Json::value_t::discarded;
}

// Path operations on plain text, as the page asks them (no file system access but `resolve`).
void path_op(const std::string& op, const Json& args, const Respond& respond) {
  namespace fs = std::filesystem;
  // Handled first because it takes the list "paths", while the other operations need the single
  // text "path". An empty list gives an empty text.
  if (op == "join") {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) {
      throw std::invalid_argument("missing list argument paths");
    }
    fs::path p;
    for (const auto& part : args["paths"]) {
      if (!part.is_string()) throw std::invalid_argument("paths must be texts");
      auto text = part.get<std::string>();
      // A later absolute part does not replace the earlier ones: it is joined below them.
      while (!p.empty() && !text.empty() && text.front() == '/') text.erase(0, 1);
      // The path operator would drop everything before an absolute part, hence the stripping
      // above. ["/a", "/b", "../c"] grows to "/a/b/../c" and is answered as "/a/c". While the path
      // is still empty a leading slash is kept, so ["", "/a"] gives "/a".
      p = p.empty() ? fs::path(text) : p / text;
    }
    answer(respond, p.lexically_normal().string());
    return;
  }
  fs::path p(text_arg(args, "path"));
  if (op == "basename") {
    // A trailing slash means an empty last part: "/a/b.txt" gives "b.txt", but "/a/b/" gives an
    // empty text.
    answer(respond, p.filename().string());
  } else if (op == "dirname") {
    answer(respond, p.parent_path().string());
  } else if (op == "extname") {
    auto ext = p.extension().string();
    // The answer has no dot: "a.tar.gz" gives "gz". The empty case is split off because substr(1)
    // throws on an empty string; a name like ".profile" has no extension and lands there.
    answer(respond, ext.empty() ? ext : ext.substr(1));
  } else if (op == "is_absolute") {
    answer(respond, p.is_absolute());
  } else if (op == "normalize") {
    answer(respond, p.lexically_normal().string());
  } else if (op == "resolve") {
    // A relative path is completed from the process's current directory. The ".." parts are then
    // folded as text, without following symbolic links.
    answer(respond, fs::absolute(p).lexically_normal().string());
  } else {
    respond(false, "plugin:path|" + op + " is not supported");
  }
}

// Window operations on the calling window ------------------------------------------------------------
void window_op(PluginHost& host, const std::string& label, const std::string& op, const Respond& respond) {
  // Operations with a result, and close, answer and return inside the chain. The plain actions
  // fall through to the shared null answer at the end, so a new branch must do one or the other.
  App& app = host.app();
  GtkWindow* win = host.gtk_window(label);
  if (!win) {
    respond(false, "window " + label + " not found");
    return;
  }
  if (op == "minimize") {
    gtk_window_iconify(win);
  } else if (op == "toggle_maximize") {
    if (gtk_window_is_maximized(win)) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
  } else if (op == "is_maximized") {
    answer(respond, static_cast<bool>(gtk_window_is_maximized(win)));
    return;
  } else if (op == "is_visible") {
    answer(respond, app.is_visible(label));
    return;
  } else if (auto query = window_query(win, op); !query.is_discarded()) {
    answer(respond, query);
    return;
  } else if (op == "close") {
    // The same road as the user's close: the run-event hook may refuse it.
    answer(respond, nullptr);
    // A close that is not refused destroys the window before this call returns, so the answer is
    // handed over first and the window pointer is not used afterwards.
    host.request_close(label);
    return;
  } else if (op == "start_dragging") {
    host.start_dragging(label);
  } else if (op == "show") {
    app.show(label);
  } else if (op == "hide") {
    app.hide(label);
  } else if (op == "set_focus") {
    app.focus(label);
  } else {
    respond(false, "plugin:window|" + op + " is not supported");
    return;
  }
  answer(respond, nullptr);
}

// Native dialogs -------------------------------------------------------------------------------------------
void message_dialog(PluginHost& host, const std::string& label, const Json& args, const Respond& respond) {
  // An unknown kind falls back to an information dialog and an unknown button set to a single OK
  // button; neither is refused.
  auto kind = opt_text(args, "kind", "info");
  auto buttons = opt_text(args, "buttons", "Ok");
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  GtkButtonsType bt = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                      : buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                            : GTK_BUTTONS_OK;
  // The message goes in as an argument of "%s", so a percent sign in the page's text is shown and
  // not read as a format.
  auto* dialog = gtk_message_dialog_new(host.gtk_window(label), GTK_DIALOG_MODAL, type, bt, "%s",
                                        opt_text(args, "message").c_str());
  auto title = opt_text(args, "title", host.context().name);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The dialog outlives this call, so the callback is copied to the heap. The signal connection
  // owns the copy and deletes it through its destroy notifier.
  auto* held = new Respond(respond);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* r = static_cast<Respond*>(data);
        // OK and Yes answer true. Any other response answers false, including closing a dialog
        // that has only an OK button.
        answer(*r, response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
        // Destroying the dialog ends the signal connection and with it the held callback, so the
        // answer has to come before.
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<Respond*>(data); }, G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
}

// Filters are optional, and malformed entries are skipped instead of failing the whole dialog.
void add_filters(GtkFileChooser* chooser, const Json& args) {
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    auto* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, opt_text(f, "name").c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) continue;
        auto ext = e.get<std::string>();
        gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
        std::string upper = ext;
        for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        // File patterns are case-sensitive, so "png" adds both "*.png" and "*.PNG"; a mixed
        // "Photo.Png" matches neither. An extension without lower-case ASCII letters, such as "*",
        // gets no second pattern.
        if (upper != ext) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// What the response handler needs after file_dialog has returned. The handler owns and frees it.
// The host is only borrowed and must outlive the open dialog.
struct FileDialogState {
  PluginHost* host;
  Respond respond;
  PickDialog dialog;
  bool multiple;
};

// The page names what the pick is for; the purpose alone chooses the kind of dialog and its title,
// and the answer counts for that purpose only.
void file_dialog(PluginHost& host, const std::string& label, const Json& args, bool save,
                 const Respond& respond) {
  const auto& english = host.context().english;
  PickDialog dialog = pick_dialog(args, save, english && english());
  const bool directory = dialog.kind == DialogKind::Folder;
  // Several picks are possible only when opening files; for folders and saving the argument is not
  // even read. A value that is not a boolean throws and refuses the call.
  const bool multiple = dialog.kind == DialogKind::OpenFile && args.value("multiple", false);
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  auto* native =
      gtk_file_chooser_native_new(dialog.title.c_str(), host.gtk_window(label), action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  // An existing folder is opened as such. When saving, "/home/u/a.zip" opens /home/u if that
  // folder exists and proposes the name "a.zip"; a bare "a.zip" sets only the name. When opening,
  // the path is preselected as a file. The error_code overloads make an unreadable path count as
  // "not a folder" instead of throwing.
  auto def = opt_text(args, "defaultPath");
  if (!def.empty()) {
    std::error_code ec;
    std::filesystem::path p(def);
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (save) {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  // The dialog description is moved away here, so its title and kind must be read before this
  // line.
  auto* state = new FileDialogState{&host, respond, std::move(dialog), multiple};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     // Takes the state over so that it is freed however the handler ends. This
                     // relies on one response per dialog, as the dialog is released below.
                     std::unique_ptr<FileDialogState> st(static_cast<FileDialogState*>(data));
                     // Stays null when the user cancels, which the page can tell apart from a
                     // pick.
                     Json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       Json list = Json::array();
                       // Both the list and its strings belong to the caller: each name is copied
                       // and freed in the loop, the list after it.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* i = files; i; i = i->next) {
                         std::string path = static_cast<char*>(i->data);
                         // A picture the user picked to be shown may be shown by the page.
                         if (st->dialog.show_picks) st->host->allow_file(path);
                         list.push_back(path);
                         g_free(i->data);
                       }
                       g_slist_free(files);
                       // The page may name the answer back, for this purpose only.
                       note_user_paths(st->dialog.purpose, list.get<std::vector<std::string>>());
                       // The shape follows the request, not the number of picks: with multiple,
                       // one file is still answered as a list of one; without it, the answer is
                       // the bare path.
                       if (st->multiple) {
                         result = list;
                       } else if (!list.empty()) {
                         result = list.front();
                       }
                     }
                     answer(st->respond, result);
                     // A native chooser is a plain object that no parent owns, so the reference
                     // from its creation is dropped here.
                     g_object_unref(d);
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Opener ---------------------------------------------------------------------------------------------------
void reveal(const std::string& path, const Respond& respond) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    respond(false, "path does not exist: " + path);
    return;
  }
  // The file manager takes URIs, not paths, and GFile does the escaping: a space becomes %20.
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  std::string item = uri;
  g_free(uri);
  // The file manager's ShowItems selects the item; without one, its folder is opened.
  const gchar* uris[] = {item.c_str(), nullptr};
  GVariant* params = g_variant_new("(^ass)", uris, "");
  // The reply arrives after this function has returned, so the folder for the fallback is kept on
  // the heap; the callback's unique_ptr frees it.
  auto* parent = new std::string(std::filesystem::path(path).parent_path().string());
  g_dbus_connection_call(
      g_application_get_dbus_connection(g_application_get_default()), "org.freedesktop.FileManager1",
      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems", params, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::string> dir(static_cast<std::string*>(data));
        GError* err = nullptr;
        GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        // Exactly one of the result and the error is set. Any error, including no reply within
        // 5000 ms, leads to the fallback: for "/home/u/a.txt" the folder /home/u is opened.
        if (v) {
          g_variant_unref(v);
          return;
        }
        g_error_free(err);
        GFile* f = g_file_new_for_path(dir->c_str());
        gchar* u = g_file_get_uri(f);
        open_uri_externally(u);
        g_free(u);
        g_object_unref(f);
      },
      parent);
  // Sent without waiting for the file manager, so success means the request was made, not that a
  // window appeared.
  answer(respond, nullptr);
}

}  // namespace

// Returns at once, and a failure is only logged. It does not ask the permissions itself: callers
// check opener_allows first for an address that comes from a page.
void open_uri_externally(const char* uri) {
  g_app_info_launch_default_for_uri_async(
      uri, nullptr, nullptr,
      +[](GObject*, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(res, &err)) {
          log::warn("shell", "no handler opened the link: {}", err ? err->message : "");
          if (err) g_error_free(err);
        }
      },
      nullptr);
}

// The name must begin with "plugin:", which the caller checks before coming here.
void handle_plugin(PluginHost& host, const std::string& window, CommandRequest& req) {
  const Respond& respond = req.respond;
  auto bar = req.name.find('|');
  if (bar == std::string::npos) {
    respond(false, "Command " + req.name + " not found");
    return;
  }
  // The prefix "plugin:" is 7 characters long. In "plugin:window|minimize" the bar is at 13, so
  // the extension is the 6 characters "window" and the operation is "minimize". The prefix holds
  // no bar, so the length cannot go below 0.
  std::string ext = req.name.substr(7, bar - 7);
  std::string op = req.name.substr(bar + 1);
  // The key has the form "window:minimize". The check precedes the dispatch, so a call that is not
  // permitted gets this refusal even if the operation does not exist.
  if (!host.context().permissions.allows(window, ext + ":" + op)) {
    respond(false, req.name + " not allowed for window " + window);
    return;
  }
  const Json& args = req.args;
  // Covers exceptions from the argument readers and the JSON library. If a handler throws after it
  // has answered, the refusal is dropped, because the shell's callback accepts only the first
  // answer.
  try {
    if (ext == "window") {
      window_op(host, window, op, respond);
    } else if (ext == "clipboard") {
      clipboard_op(host.gtk_window(window), op, args, respond);
    } else if (ext == "path") {
      path_op(op, args, respond);
    } else if (ext == "event" && op == "emit") {
      // The payload travels on as JSON text; a missing one becomes null. This form reaches all
      // windows, while emit_to below reaches only the named target.
      host.app().emit(text_arg(args, "event"), dump_compact(args.value("payload", Json())));
      answer(respond, nullptr);
    } else if (ext == "event" && op == "emit_to") {
      host.emit_to(text_arg(args, "target"), text_arg(args, "event"),
                   dump_compact(args.value("payload", Json())));
      answer(respond, nullptr);
    } else if (ext == "dialog" && op == "message") {
      message_dialog(host, window, args, respond);
    } else if (ext == "dialog" && (op == "open" || op == "save")) {
      file_dialog(host, window, args, op == "save", respond);
    } else if (ext == "opener" && op == "open_url") {
      auto url = text_arg(args, "url");
      // Permission for the operation is not enough: the address itself must be allowed too.
      if (!host.context().permissions.opener_allows(url)) {
        respond(false, "the opener does not open " + url);
        return;
      }
      open_uri_externally(url.c_str());
      answer(respond, nullptr);
    } else if (ext == "opener" && op == "open_path") {
      respond(false, "the opener does not open paths");
    } else if (ext == "opener" && op == "reveal_item_in_dir") {
      reveal(text_arg(args, "path"), respond);
    } else if (ext == "process" && op == "restart") {
      // The answer is queued before the main loop is told to quit; the same order holds for exit
      // below.
      answer(respond, nullptr);
      host.restart();
    } else if (ext == "process" && op == "exit") {
      answer(respond, nullptr);
      // A missing or non-integer code, such as 1.5 or "2", ends the process with 0.
      host.app().exit(args.is_object() && args.contains("code") && args["code"].is_number_integer()
                          ? args["code"].get<int>()
                          : 0);
    } else if (ext == "updater" && op == "check") {
      // On Linux the page uses the application's own update check; there is never an update here.
      answer(respond, nullptr);
    } else if (ext == "updater") {
      respond(false, "installing updates is not supported on Linux");
    } else {
      respond(false, req.name + " is not supported");
    }
  } catch (const std::exception& e) {
    respond(false, req.name + ": " + e.what());
  }
}

}  // namespace cv::shell
