#pragma once
// Libraries, classpath and natives of a merged version document.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/task.hpp"
#include "net/download.hpp"

namespace cv::minecraft {

inline constexpr size_t kLibraryDownloadLimit = 24;
// The old Forge files address that version files still name; rewritten to the Forge base.
inline constexpr const char* kLegacyForgeUrl = "http://files.minecraftforge.net/maven";

struct PreparedLibraries {
  std::vector<std::filesystem::path> classpath;  // library order; the client jar is not in it
  std::vector<std::filesystem::path> natives;    // natives jars to unpack, library order
  std::vector<net::DownloadJob> downloads;       // library and natives jobs, library order
};

// group/artifact/version/artifact-version[-classifier].ext of group:artifact:version[:classifier][@ext].
std::string maven_path(std::string_view coordinate);

// Repository bases, each ending with "/".
std::string default_library_base();  // LIBRARIES
std::string forge_base();            // FORGE_MAVEN
std::string maven_central_base();    // MAVEN_CENTRAL + /maven2/

// The classpath, natives and jobs of the document's libraries for this machine, without
// touching the network (the first step of prepare_libraries). Throws when a library path
// would leave meta/libraries.
PreparedLibraries plan_libraries(const Json& doc);
// Plans the libraries, adds the client jar and the logging configuration, downloads whatever
// is missing (24 at a time, progress under `task`) and returns the plan.
PreparedLibraries prepare_libraries(const std::string& version_id, const Task& task, const Json& doc);

// The most one native library (one entry of a natives jar) may hold; real ones are a few MiB.
inline constexpr uint64_t kMaxNativeLibraryBytes = uint64_t(64) << 20;

// Unpacks the natives jars flat into `target` (META-INF and folders skipped). The first entry of
// a name decides: an existing file of its size is kept, one of another size (cut short earlier)
// is written again, and later entries of the same name are skipped. Entries stream to a new
// file of a unique name that is renamed into place; a link in the folder, or a folder that is
// itself a link, is never written through; an entry past kMaxNativeLibraryBytes fails the call.
void extract_natives(const std::vector<std::filesystem::path>& jars, const std::filesystem::path& target);

}  // namespace cv::minecraft
