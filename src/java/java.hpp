#pragma once
// Java runtimes: one folder per major version under <dataDir>/java, fetched from the Adoptium
// service when missing, checked against the service's SHA-256 and unpacked so that only a whole
// runtime ever appears under its final name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/task.hpp"

namespace cv::java {

// javaVersion.majorVersion of a merged version document when a non-negative integer, else 8.
uint32_t java_major_version(const Json& version);
// The runtime that serves a requested major version: 0–8 → 8, 9–17 → 17, later ones themselves.
uint32_t runtime_major_for(uint32_t requested);
// <dataDir>/java/<m>
std::filesystem::path runtime_dir(uint32_t major);

// Path of a java executable for the requested major version, downloading and unpacking the
// runtime when it is missing. Reports progress under `task`; never clears it.
std::filesystem::path ensure_java(const Task& task, uint32_t requested);

// <folder>/bin/java, else <entry>/bin/java for the first entry of the folder that has one.
std::optional<std::filesystem::path> find_java_binary(const std::filesystem::path& folder);

// Unpacks a gzip-compressed tar archive into `target` (created when missing). Entries that would
// land outside `target` (absolute names, "..", paths through links, links pointing out) are refused.
// Errors: the file system's for the folder and the archive file, "extract java: {reason}" otherwise.
void extract_java_archive(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace cv::java
