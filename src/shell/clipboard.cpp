/*
 * Puts a text on the window's clipboard for the page. clipboard_op checks the request and answers
 * through `respond` exactly once on every path; set_clipboard_text gives GTK a heap copy and two
 * callbacks, one that serves a paste and one that frees the copy.
 */
#include "shell/clipboard.hpp"

#include <gtk/gtk.h>

namespace cv::shell {

namespace {

// The clipboard owns a copy of the text until another owner takes over.
bool set_clipboard_text(GtkClipboard* clipboard, const std::string& text) {
  // The list gathers GTK's text formats; the table made from it is what the clipboard call takes,
  // and is freed after it.
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* held = new std::string(text);
  gboolean taken = gtk_clipboard_set_with_data(
      clipboard, targets, static_cast<guint>(count),
      +[](GtkClipboard*, GtkSelectionData* data, guint, gpointer owned) {
        const auto* t = static_cast<const std::string*>(owned);
        gtk_selection_data_set_text(data, t->data(), static_cast<gint>(t->size()));
      },
      +[](GtkClipboard*, gpointer owned) { delete static_cast<std::string*>(owned); }, held);
  gtk_target_table_free(targets, count);
  // Refused: the clear function is not called, so the copy is still ours to drop.
  if (!taken) delete held;
  // Null with 0 offers every format to a clipboard manager, so the text may outlast the program.
  if (taken) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return taken;
}

}  // namespace

void clipboard_op(GtkWindow* win, const std::string& op, const Json& args,
                  const std::function<void(bool, const std::string&)>& respond) {
  if (op != "write_text") {
    respond(false, "plugin:clipboard|" + op + " is not supported");
    return;
  }
  // The order matters: `args` is const, so args["text"] needs an object that has the key.
  if (!args.is_object() || !args.contains("text") || !args["text"].is_string()) {
    respond(false, "missing text argument text");
    return;
  }
  if (!win) {
    respond(false, "no window to copy from");
    return;
  }
  GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(win), GDK_SELECTION_CLIPBOARD);
  if (!clipboard || !set_clipboard_text(clipboard, args["text"].get<std::string>())) {
    respond(false, "the clipboard did not take the text");
    return;
  }
  respond(true, "null");
}

}  // namespace cv::shell
