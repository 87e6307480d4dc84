/*
 * Answers the hardware query from the kernel's text files and the output of `lspci`. Pure parsers
 * turn that text into values, and hardware_info puts them together into one object. A source that
 * cannot be read leaves its value empty or at a fallback rather than failing the query.
 */
#include "system/hardware.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include "core/task.hpp"
#include "platform/cpus.hpp"
#include "platform/run_program.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::system {

namespace {

// Reads to the end of the stream instead of asking for the size first, since files under /proc
// report a size of 0.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

// Lines split at "\n", a carriage return before it dropped.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b",
  // with no empty line after the last newline.
  while (!s.empty()) {
    auto nl = s.find('\n');
    auto line = s.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> classify_gpu_line(std::string_view line) {
  if (line.find("VGA compatible controller") == std::string_view::npos &&
      line.find("3D controller") == std::string_view::npos &&
      line.find("Display controller") == std::string_view::npos) {
    return std::nullopt;
  }
  // In "01:00.0 VGA compatible controller: Some Adapter" the first colon belongs to the bus
  // address and the second ends the class name, leaving "Some Adapter".
  const auto first = line.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = line.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return std::string(text::trim(line.substr(second + 1)));
}

std::string cpu_model_from(std::string_view cpuinfo) {
  if (!text::is_valid_utf8(cpuinfo)) return {};
  // The kernel repeats the model for each logical CPU, so the first match decides, even when it
  // has no colon.
  for (auto line : split_lines(cpuinfo)) {
    if (!line.starts_with("model name")) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    return std::string(text::trim(line.substr(colon + 1)));
  }
  return {};
}

std::vector<std::string> probe_gpus() {
  std::vector<std::string> gpus;
  const auto run = run_program("lspci", {});
  if (!run) return gpus;
  // Kept in a local because the lines below are views into it.
  const std::string valid = text::to_valid_utf8(run->out);
  for (auto line : split_lines(valid)) {
    if (auto gpu = classify_gpu_line(line)) gpus.push_back(std::move(*gpu));
  }
  return gpus;
}

uint64_t available_threads(const HardwareRoots& roots) {
  return usable_cpus({.proc = roots.proc, .sys = roots.sys}, 4);
}

OrderedJson hardware_info(const HardwareRoots& roots) {
  struct Probe {
    std::string cpu;
    std::vector<std::string> gpus;
  };
  Probe probe;
  try {
    probe = run_blocking_and_wait([&roots] {
      Probe p;
      if (auto cpuinfo = read_small_file(roots.proc / "cpuinfo")) p.cpu = cpu_model_from(*cpuinfo);
      p.gpus = probe_gpus();
      return p;
    });
  } catch (...) {
    // A lost probe leaves the processor and adapters unknown; the rest is still answered.
    probe = {};
  }

  // Read outside the probe, so a lost probe does not cost the memory figure.
  const auto meminfo = read_small_file(roots.proc / "meminfo");
  OrderedJson info = OrderedJson::object();
  info["cpu"] = probe.cpu;
  info["threads"] = available_threads(roots);
  info["gpus"] = probe.gpus;
  info["totalRamMb"] = total_ram_mb_from(meminfo.value_or(std::string()));
  return info;
}

}  // namespace cv::system
