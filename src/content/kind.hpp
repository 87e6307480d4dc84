#pragma once
// What a piece of content is: a mod, a resource pack, a shader pack or a modpack. The kind picks
// the game-directory folder, the Modrinth project type and the CurseForge class.
#include <string>
#include <string_view>

namespace cv::content {

enum class ContentKind { Mod, ResourcePack, Shader, Modpack };

// "resourcepack", "shader" and "modpack" (exact, case-sensitive); every other text is a mod.
ContentKind parse_kind(std::string_view text);
// The word stored in content.json and sent by the page: "mod", "resourcepack", ...
std::string_view kind_word(ContentKind kind);
// "mod", "resourcepack", "shader", "modpack".
std::string_view modrinth_project_type(ContentKind kind);
// 6, 12, 6552, 4471.
int curseforge_class_id(ContentKind kind);
// "mods", "resourcepacks", "shaderpacks", "modpacks".
std::string_view kind_folder(ContentKind kind);
// The folder of a kind text: "shaderpacks", "resourcepacks" and "modpacks" for the exact words,
// "mods" for anything else.
std::string folder_for_kind(std::string_view kind_text);

}  // namespace cv::content
