// The instance the content benchmarks fill: Fabric on 1.21.1, saved in the current home.
#pragma once

#include <filesystem>
#include <string>

#include "instances/instance.hpp"

namespace cv::bench {

// Saves the instance `id` named `name`; its game folder.
inline std::filesystem::path fabric_instance(const std::string& id, const std::string& name) {
  instances::Instance inst;
  inst.id = id;
  inst.name = name;
  inst.mcVersion = "1.21.1";
  inst.loader = "fabric";
  instances::save_instance(inst);
  return instances::game_dir(id);
}

}  // namespace cv::bench
