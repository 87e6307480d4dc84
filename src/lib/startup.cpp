#include "lib/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "backups/backups.hpp"
#include "backups/commands.hpp"
#include "bridge/server.hpp"
#include "clips/mod/hooks.hpp"
#include "compat/services.hpp"
#include "content/commands.hpp"
#include "content/install.hpp"
#include "core/modes.hpp"
#include "core/print.hpp"
#include "core/runtime.hpp"
#include "core/services.hpp"
#include "core/version.hpp"
#include "instances/create.hpp"
#include "integrations/commands.hpp"
#include "launch/commands.hpp"
#include "lib/app_context.hpp"
#include "lib/app_handle.hpp"
#include "lib/dispatcher.hpp"
#include "lib/setup.hpp"
#include "logger/log.hpp"
#include "ombresca/commands.hpp"
#include "optimizer/commands.hpp"
#include "packs/commands.hpp"
#include "packs/modpack.hpp"
#include "packs/scratch.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "social/commands.hpp"
#include "world/world.hpp"

namespace cv {

namespace {

void set_env(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) throw Error(std::string("set ") + name, os_error(errno));
}

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

struct ContextJob {
  shell::AppContext context;
  std::string error;
  bool failed = false;
};

void* build_context(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->context = app_context();
  } catch (const std::exception& e) {
    job->failed = true;
    job->error = e.what();
  }
  return nullptr;
}

// The context is produced on a thread with an 8 MiB stack; start-up waits for it.
shell::AppContext context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal_stop("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  if (job.failed) fatal_stop("the generated application context failed during creation: " + job.error);
  return std::move(job.context);
}

}  // namespace

std::string decoder_rank_value() {
  static const char* names[] = {"vaapih264dec", "vaapih265dec", "vah264dec",   "vah265dec",   "nvh264dec",
                                "nvh265dec",    "nvh264sldec",  "nvh265sldec", "v4l2h264dec", "v4l2h265dec"};
  std::string out;
  for (const char* n : names) {
    if (!out.empty()) out += ",";
    out += std::string(n) + ":NONE";
  }
  return out;
}

bool has_intel_or_amd_gpu(const std::filesystem::path& drm_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(drm_dir, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    auto name = it->path().filename().string();
    if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) continue;
    std::ifstream in(it->path() / "device" / "vendor", std::ios::binary);
    if (!in) continue;
    std::string vendor((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    auto v = text::trim(vendor);
    if (v == "0x8086" || v == "0x1002") return true;
  }
  return false;
}

void apply_env_fixes(const SystemRoots& roots) {
  if (!env_present("WEBKIT_DISABLE_DMABUF_RENDERER")) {
    // Only the file's presence counts; its content is never read.
    std::error_code ec;
    bool nvidia = std::filesystem::exists(roots.proc / "driver" / "nvidia" / "version", ec) && !ec;
    if (nvidia && !has_intel_or_amd_gpu(roots.sys / "class" / "drm"))
      set_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  }
  if (!env_present("GST_PLUGIN_FEATURE_RANK")) set_env("GST_PLUGIN_FEATURE_RANK", decoder_rank_value());
}

void sweep_leftovers() {
  packs::sweep_scratch_folders();
  content::sweep_download_folders();
  backups::sweep_restore_folders();
  instances::sweep_staging();
}

std::string startup_line(const std::vector<std::string>& args) {
  return std::string(kProductName) + " " + kProductVersion + " on linux x86_64 - args " + print::list(args);
}

int run(int argc, char** argv) {
  try {
    apply_env_fixes({});
  } catch (const Error& e) {
    fatal_stop(e.text());
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  log::write_log_line("INFO", "corvane_client_lib", startup_line(args));
  log::info("corvane_client_lib", "data dir: {} | log file: {}", data_dir().string(),
            log::log_file_path().string());

  // Modules that serve the others (and the hidden modes) register before anything runs.
  content::register_services();
  compat::register_services();
  optimizer::register_modes();
  launch::register_services();
  ombresca::register_services();
  integrations::register_services();
  backups::register_services();
  packs::register_services();
  packs::register_modpack_mode();
  social::register_services();
  social::register_modes();
  world::register_services();
  world::register_modes();
  bridge::register_services();
  clips::register_services();

  // What a run cut short left behind (the process ends with _exit, so no destructor runs): scratch
  // folders and unfinished instances that no running launcher process holds. A hidden mode does one
  // job and ends, so it sweeps first; the window does not wait for a large leftover to be removed,
  // so there the sweep runs beside start-up (the folders' locks keep it off those in use).
  const auto& modes = hidden_mode_names();
  if (!args.empty() && std::find(modes.begin(), modes.end(), args[0]) != modes.end()) {
    sweep_leftovers();
  } else {
    spawn_blocking(sweep_leftovers);
  }

  if (auto code = run_hidden_mode(args)) return *code;

  // A WebDriver session asks for automation with this argument; it changes nothing else.
  bool automation = false;
  for (const auto& a : args) automation = automation || a == "--automation";

  auto context = context_on_big_stack();
  context.file_scope = [] { return std::vector<std::filesystem::path>{data_dir()}; };

  launcher_dispatcher();  // every module's commands are registered before the first page call
  shell::Hooks hooks;
  hooks.invoke = invoke_handler;
  hooks.setup = setup_app;
  hooks.on_run_event = on_run_event;
  hooks.on_second_instance = on_second_instance;
  // The shell reports presses only.
  hooks.on_shortcut = [](shell::App&, const std::string& shortcut) {
    clips::on_clip_shortcut(shortcut, clips::KeyState::Pressed);
  };
  try {
    return shell::run(std::move(context), std::move(hooks), argc, argv, automation);
  } catch (const std::exception& e) {
    fatal_stop(std::string("error while building Corvane Client: ") + e.what());
  }
}

void fatal_stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(101);
}

void end_process(int code) {
  // What the recorder's exit handler would have done: it must not go on recording the screen.
  clips::stop_recorder_on_exit();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace cv
