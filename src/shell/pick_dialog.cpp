/*
 * Turns a page's dialog request into a fixed dialog description. The purpose named in the
 * arguments selects a row of kRows, which supplies the kind, the title in Czech or English and the
 * show_picks flag; nothing else from the arguments is used.
 */
#include "shell/pick_dialog.hpp"

#include "platform/error.hpp"

namespace cv::shell {

namespace {

// The dialog for one purpose. The first row with a purpose wins, so a purpose should have a single
// row.
struct Row {
  PickPurpose purpose;
  DialogKind kind;
  const char* cs;
  const char* en;
  bool show_picks;
};

// Content comes only from drops: no dialog is opened for it.
constexpr Row kRows[] = {
    {PickPurpose::DataFolder, DialogKind::Folder, "Kam přesunout data launcheru",
     "Where to move the launcher's data", false},
    {PickPurpose::ClipsFolder, DialogKind::Folder, "Složka pro klipy", "Clips folder", false},
    {PickPurpose::Ffmpeg, DialogKind::OpenFile, "Vyber ffmpeg", "Choose ffmpeg", false},
    {PickPurpose::Pack, DialogKind::OpenFile, "Vyber modpack k importu", "Choose a modpack to import", false},
    {PickPurpose::Icon, DialogKind::OpenFile, "Ikona instance", "Instance icon", true},
    {PickPurpose::Skin, DialogKind::OpenFile, "Vyber skin", "Choose a skin", true},
    {PickPurpose::Background, DialogKind::OpenFile, "Obrázek na pozadí", "Background picture", true},
    {PickPurpose::Upload, DialogKind::OpenFile, "Vyber soubor k odeslání", "Choose a file to send", false},
    {PickPurpose::ExportPack, DialogKind::Save, "Uložit modpack", "Save the modpack", false},
};

}  // namespace

PickDialog pick_dialog(const Json& args, bool save, bool english) {
  const Json* named = args.is_object() && args.contains("purpose") ? &args["purpose"] : nullptr;
  if (!named || !named->is_string()) throw Error("a file dialog needs the purpose of its pick");
  const std::string name = named->get<std::string>();
  const auto purpose = pick_purpose_named(name);
  for (const Row& r : kRows) {
    // An unrecognised name skips all rows and ends in the same error as a purpose without a row.
    if (!purpose || r.purpose != *purpose) continue;
    // ExportPack asked for with `save` false fails here, as does Skin with `save` true.
    if ((r.kind == DialogKind::Save) != save)
      throw Error("the purpose " + name + " is not one of the " + (save ? "save" : "open") + " dialog");
    return {r.purpose, r.kind, english ? r.en : r.cs, r.show_picks};
  }
  throw Error("no file dialog is opened for the purpose " + name);
}

}  // namespace cv::shell
