#pragma once
// The download manager: background downloads the page lists in its downloads panel. Each one is an
// entry of the process-wide registry with a name, byte counters, a smoothed speed and a status;
// the page pauses, resumes, cancels and clears entries, and every change goes to all windows as
// the event "downloads" carrying the whole list.
//
// An entry's control is a Task shared by the registry, the work and the bulk downloader, which
// counts bytes into it and obeys its pause and cancel. The work reports its end with
// finish_download exactly once.
//
//   uint64_t id = start_download("Fabulously Optimized", "modpack",
//                                [](const Task& control, uint64_t id) { ...; finish_download(id, {}); });
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "core/json.hpp"
#include "core/task.hpp"

namespace cv::downloads {

// The control states the page asks for.
enum class Control : uint8_t { Run = 0, Pause = 1, Cancel = 2 };

// One entry of the registry. The plain fields are guarded by the registry's lock; the counters
// and the state live in `control`.
struct DownloadEntry {
  std::string name;
  std::string kind;    // "modpack"
  std::string status;  // "running", "paused", "canceled", "error" or "done"
  std::optional<std::string> error;
  std::chrono::steady_clock::time_point lastTick;
  Task control;
  uint64_t id = 0;
  uint64_t lastDone = 0;
  uint64_t speed = 0;  // smoothed bytes per second
};

// The body of a background download, run as a task of the runtime; it must end with
// finish_download(id, ...).
using DownloadWork = std::function<void(const Task& control, uint64_t id)>;

// Registers a running entry under the next id, starts the ticker with the first entry, emits
// "downloads" and starts `work`. Returns the id.
uint64_t start_download(std::string name, std::string kind, DownloadWork work);

// Applies the page's pause, resume or cancel to an entry that is running or paused (anything else
// is left as it is), then emits "downloads" in every case.
void set_download_status(uint64_t id, Control state);

// The end of an entry's work: "canceled" when it was cancelled (the error is dropped), else
// "error" with the text, else "done" with done raised to total. Emits "downloads".
void finish_download(uint64_t id, const std::optional<std::string>& error);

// Drops every entry that is neither running nor paused, then emits "downloads".
void clear_finished_downloads();

// The page's view of every entry, in creation order.
OrderedJson downloads_snapshot();
void emit_downloads();

// One pass of the ticker at monotonic time `now`: the speeds of the running entries. Returns
// whether any entry was running (the ticker then emits "downloads").
bool tick_downloads(std::chrono::steady_clock::time_point now);

// The panel's commands: download_list, _pause, _resume, _cancel and _clear. download_modpack,
// which starts an entry, is registered by the modpack installer.
void register_commands(CommandRegistry& r);

// Test seams -----------------------------------------------------------------------------------
// Empties the registry and sets the id counter back to 0.
void reset_downloads_for_tests();
// Replaces the ticker's one-second wait between passes (empty: the real wait).
void set_ticker_wait_for_tests(std::function<void()> wait);
// True while the ticker sleeps until an entry runs again (no pass, no wake-up meanwhile).
bool ticker_idle_for_tests();

}  // namespace cv::downloads
