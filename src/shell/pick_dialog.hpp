#pragma once
// The file dialogs the page may open, chosen natively by what a pick is for: the page names a
// purpose, and the purpose alone decides the dialog's kind and its title, so the user sees what the
// path they hand over will be used for (a page cannot dress a data-folder pick as something else).
#include <string>

#include "core/json.hpp"
#include "core/user_paths.hpp"

namespace cv::shell {

enum class DialogKind { OpenFile, Folder, Save };

struct PickDialog {
  PickPurpose purpose;
  DialogKind kind;
  std::string title;
  // Picked pictures join the page's file scope, so the page can show them.
  bool show_picks = false;
};

// The dialog for the page's arguments of "plugin:dialog|open" (`save` false) or "|save" (`save`
// true): their "purpose" names it. Throws cv::Error for a missing or unknown purpose and for a
// purpose of the other operation (only a save purpose opens the save dialog, and it only there).
PickDialog pick_dialog(const Json& args, bool save, bool english);

}  // namespace cv::shell
