#pragma once
// A temporary data folder with helpers to lay out instances the way the launcher or a user left
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "instances/instance.hpp"
#include "settings/settings.hpp"
#include "support/sandbox.hpp"

namespace cv::test {

class InstancesTest : public Sandbox {
 protected:
  std::filesystem::path root() const { return home.data_dir() / "instances"; }
  std::filesystem::path dir(const std::string& id) const { return root() / id; }
  std::filesystem::path game(const std::string& id) const { return dir(id) / "minecraft"; }

  // Writes <id>/instance.json with exactly `text`.
  void write_record(const std::string& id, const std::string& text) {
    std::filesystem::create_directories(dir(id));
    write_text(dir(id) / "instance.json", text);
  }
  // Saves a record through the module, with the given name and times.
  instances::Instance put(const std::string& id, const std::string& name, int64_t created = 0,
                          int64_t last_played = 0) {
    instances::Instance r;
    r.id = id;
    r.name = name;
    r.created = created;
    r.lastPlayed = last_played;
    instances::save_instance(r);
    return r;
  }
  void use_language(const std::string& language) {
    Settings s = current_settings();
    s.language = language;
    store_settings(s);
  }
};

}  // namespace cv::test
