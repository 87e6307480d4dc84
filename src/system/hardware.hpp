#pragma once
// Processor, graphics adapters and memory of this machine, for the page's hardware display.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace cv::system {

// Where the kernel's views are read (tests point them at fixtures).
struct HardwareRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

// The adapter text of an `lspci` line (what follows its second colon, trimmed), or nothing when
// the line is not a VGA, 3D or display controller.
std::optional<std::string> classify_gpu_line(std::string_view line);
// The first "model name" line's value, trimmed; empty when there is none.
std::string cpu_model_from(std::string_view cpuinfo);
// Adapters listed by `lspci` (found on PATH); empty when it cannot be started.
std::vector<std::string> probe_gpus();
// CPUs this process may run on, capped by its cgroup's CPU quota; 4 when unknown.
uint64_t available_threads(const HardwareRoots& roots = {});

// {cpu, threads, gpus, totalRamMb}. The file reads and `lspci` run on the blocking pool.
OrderedJson hardware_info(const HardwareRoots& roots = {});

}  // namespace cv::system
