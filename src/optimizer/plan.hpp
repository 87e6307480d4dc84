#pragma once
// The optimizer's plan: proposed changes for one instance, fitted to the machine. It only reads.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace cv::optimizer {

struct OptimizeChange {
  std::string id;     // what apply understands: "mods", "disable:<file>", "opt:<k>=<v>", "sodium", "ram:<MB>"
  std::string group;  // "mods", "conflicts", "duplicates", "video", "sodium" or "memory"
  std::string title;
  std::string detail;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

struct OptimizePlan {
  std::string tier;  // "low", "mid" or "high"
  std::string hardware;
  std::vector<OptimizeChange> changes;
  bool undoAvailable = false;
};

// What the plan and apply know of the machine: CPU threads this process may use (affinity and
// the cgroup quota taken into account; 4 when unknown) and total RAM in MB.
struct Machine {
  unsigned threads = 4;
  uint64_t ram_mb = 8192;
};
Machine this_machine();
// Test seam: the machine the optimizer sees while it lives.
class ScopedMachine {
 public:
  explicit ScopedMachine(Machine m);
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

 private:
  std::optional<Machine> previous_;
};

std::string hardware_tier(unsigned threads, uint64_t ram_mb);
// "4 GB", "2.5 GB".
std::string gb_text(uint64_t mb);

// Throws only the error of load_instance.
OptimizePlan build_optimize_plan(const std::string& instance);
OrderedJson plan_to_json(const OptimizePlan& plan);

}  // namespace cv::optimizer
