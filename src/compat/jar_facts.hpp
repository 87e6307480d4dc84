#pragma once
// What the compatibility scans need of one mod jar, read once per file for the process: its
// Fabric metadata and which entries it holds. A file is read again when its size, modification
// time, change time or inode differ from those it was read with.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "compat/metadata.hpp"

namespace cv::compat {

struct JarFacts {
  std::optional<FabricModInfo> info;  // as read_fabric_mod_json gives it
  std::vector<uint64_t> name_hashes;  // of every entry name, sorted

  // False when the archive surely has no such entry; true calls for a look inside to be certain.
  bool may_hold(std::string_view name) const;
};

// The facts of the file at `path` (a file that is no readable archive has none). Never throws;
// safe from any thread.
std::shared_ptr<const JarFacts> jar_facts(const std::filesystem::path& path);

// Forgets every file read so far (benchmarks measure a cold run with it).
void forget_jar_facts();

}  // namespace cv::compat
