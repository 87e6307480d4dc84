/*
 * Translates between content kinds, the words that stand for them, their folder names and
 * CurseForge class numbers. Text goes through parse_kind first and the resulting kind through one
 * of the switches. Mod is the fallback on both sides: unknown text becomes Mod, and the Mod value
 * is what follows each switch.
 */
#include "content/kind.hpp"

namespace cv::content {

ContentKind parse_kind(std::string_view text) {
  if (text == "resourcepack") return ContentKind::ResourcePack;
  if (text == "shader") return ContentKind::Shader;
  if (text == "modpack") return ContentKind::Modpack;
  return ContentKind::Mod;
}

std::string_view kind_word(ContentKind kind) {
  switch (kind) {
    case ContentKind::ResourcePack:
      return "resourcepack";
    case ContentKind::Shader:
      return "shader";
    case ContentKind::Modpack:
      return "modpack";
    case ContentKind::Mod:
      break;
  }
  return "mod";
}

// Shares kind_word, so changing a word there changes the project type here too.
std::string_view modrinth_project_type(ContentKind kind) { return kind_word(kind); }

int curseforge_class_id(ContentKind kind) {
  switch (kind) {
    case ContentKind::ResourcePack:
      return 12;
    case ContentKind::Shader:
      return 6552;
    case ContentKind::Modpack:
      return 4471;
    case ContentKind::Mod:
      break;
  }
  return 6;
}

std::string_view kind_folder(ContentKind kind) {
  switch (kind) {
    case ContentKind::ResourcePack:
      return "resourcepacks";
    case ContentKind::Shader:
      return "shaderpacks";
    case ContentKind::Modpack:
      return "modpacks";
    case ContentKind::Mod:
      break;
  }
  return "mods";
}

// "shader" gives "shaderpacks"; "Shader" gives "mods".
std::string folder_for_kind(std::string_view kind_text) {
  return std::string(kind_folder(parse_kind(kind_text)));
}

}  // namespace cv::content
