#pragma once
// A temporary data folder with instances, the fake Modrinth and CurseForge, and helpers to lay
// out content files the way the launcher, a pack or the user left them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "content/record.hpp"
#include "instances/instance.hpp"
#include "settings/settings.hpp"
#include "support/content_fakes.hpp"
#include "support/sandbox.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::test {

class ContentTest : public Sandbox {
 protected:
  std::filesystem::path game(const std::string& id = "inst") const {
    return home.data_dir() / "instances" / id / "minecraft";
  }
  // Saves an instance record and creates its game directory.
  void make_instance(const std::string& id = "inst", const std::string& mc = "1.21.1",
                     const std::string& loader = "fabric") {
    instances::Instance r;
    r.id = id;
    r.name = id;
    r.mcVersion = mc;
    r.loader = loader;
    instances::save_instance(r);
    std::filesystem::create_directories(game(id));
  }
  // Writes `bytes` to <game>/<relative>, parents created.
  std::filesystem::path put(const std::string& relative, const std::string& bytes,
                            const std::string& id = "inst") {
    const auto p = game(id) / relative;
    std::filesystem::create_directories(p.parent_path());
    write_text(p, bytes);
    return p;
  }
  bool has(const std::string& relative, const std::string& id = "inst") const {
    return std::filesystem::exists(std::filesystem::symlink_status(game(id) / relative));
  }
  void use_language(const std::string& language) {
    Settings s = current_settings();
    s.language = language;
    store_settings(s);
  }
  void use_curseforge_key(const std::string& key) {
    Settings s = current_settings();
    s.curseforgeKey = key;
    store_settings(s);
  }
  static content::Tracked tracked(const std::string& project, const std::string& title = "",
                                  const std::string& source = "modrinth") {
    content::Tracked t;
    t.source = source;
    t.projectId = project;
    t.title = title;
    t.kind = "mod";
    return t;
  }
};

}  // namespace cv::test
