#pragma once
// The desktop web-view shell: GTK windows showing the packed page, the page client injected into
// every page, commands from the page, events to every window and the platform extensions
// (single instance, opener, dialogs, updater, process, global shortcut). GTK and WebKit stay in the
// .cpp files; callers see only this interface.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "platform/error.hpp"

namespace cv::shell {

// The application's own origin: pages are served from it and only it may call commands.
inline constexpr const char* kAppScheme = "cv";
inline constexpr const char* kAppOrigin = "cv://app";
// Local files the page may show (pictures, clips), limited to the folders in the file scope.
inline constexpr const char* kFileScheme = "cv-file";

struct WindowDef {
  std::string label;
  std::string page;  // path (and query) in the app's own origin, e.g. "index.html?window=logs"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool decorations = true;
  uint32_t background = 0xffffffff;  // 0xRRGGBBAA
  // Off for windows of text only: they always paint in software, without the GL compositor. The
  // others use it unless GL itself is drawn in software (no GPU driver), where its cost far exceeds
  // the paint it saves.
  bool accelerated = true;
};

struct Asset {
  std::string bytes;
  std::string mime;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode;
};

// What pages loaded from the app's own assets may ask of the shell.
struct Permissions {
  std::vector<std::string> windows;      // labels the set is granted to
  std::vector<std::string> operations;   // "window:minimize", "dialog:open", ...
  std::vector<std::string> opener_urls;  // URL patterns the opener accepts, e.g. "https://*"
  bool allows(std::string_view window, std::string_view operation) const;
  bool opener_allows(std::string_view url) const;
};

struct AppContext {
  std::string name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::vector<WindowDef> windows;  // created when the event loop is ready
  // Bases of the outside services the pages load pictures from, by the page's key.
  std::map<std::string, std::string> page_endpoints;
  Permissions permissions;
  UpdaterConfig updater;
  std::vector<uint8_t> icon_rgba;  // icon_size x icon_size, RGBA
  int icon_size = 0;
  // Folders pages may read local files from, asked at each request (the data folder can move);
  // more join at run time through allow_file_scope.
  std::function<std::vector<std::filesystem::path>()> file_scope;
  // Whether the page speaks English (else Czech), asked when a native dialog chooses its title.
  std::function<bool()> english;
  // Looks a request path up in the packed assets (with the page fallbacks); throws cv::Error.
  std::function<Asset(std::string_view path)> assets;
};

// One command call from a page. `respond` answers it exactly once, from any thread.
struct CommandRequest {
  std::string name;
  Json args;  // the argument object as the page sent it
  bool raw_payload = false;
  RepeatedKeys repeated;  // keys the page's text gave twice inside `args` (places from it)
  std::string window;     // label of the calling window
  std::function<void(bool ok, const std::string& text)> respond;
};

// Reads a page's command message {"id": call number, "name": command, "args": {...}, "raw": bool}
// into `req`'s name, args, raw_payload and repeated; returns the call number when there is one.
// Throws cv::Error "malformed command message: {why}" when the text is no such message, a member
// of the message itself given twice included (which call was meant cannot be told).
std::optional<std::int64_t> read_command_message(std::string_view text, CommandRequest& req);

enum class RunEvent { Ready, CloseRequested, Exit };

// A shortcut that another program holds already: the one refusal of a grab that is not about the
// key or the display.
class ShortcutTaken : public Error {
 public:
  using Error::Error;
};

// The application handle: the way into the shell for code outside a page command.
class App {
 public:
  virtual ~App() = default;
  // Runs `fn` on the main thread (later, never inline); false when the loop has ended.
  virtual bool post(std::function<void()> fn) = 0;
  // Broadcasts an event to every window; callable from any thread.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
  // Window operations, main thread only; false when the window does not exist.
  virtual bool has_window(const std::string& label) = 0;
  virtual void open_window(const WindowDef& def) = 0;  // throws cv::Error
  virtual bool show(const std::string& label) = 0;
  virtual bool unminimize(const std::string& label) = 0;
  virtual bool focus(const std::string& label) = 0;
  virtual bool hide(const std::string& label) = 0;
  virtual bool is_visible(const std::string& label) = 0;
  // Ends the event loop with `code`; false when the request could not be delivered.
  virtual bool exit(int code) = 0;
  virtual std::optional<std::filesystem::path> resource_dir() = 0;
  // Lets pages load files below `dir` through the local-file protocol.
  virtual void allow_file_scope(const std::filesystem::path& dir) = 0;
  // The same for one folder known by `name`; a later call with that name replaces the folder.
  virtual void set_file_scope_dir(const std::string& name, const std::filesystem::path& dir) = 0;
  // Global shortcuts (X11); register throws ShortcutTaken for a key another program holds, and
  // cv::Error for any other text it cannot grab.
  virtual void register_shortcut(const std::string& accelerator) = 0;
  virtual void unregister_shortcuts() = 0;
};

struct Hooks {
  // Takes the request (true) or leaves it unanswered (false: "Command {} not found").
  std::function<bool(CommandRequest&)> invoke;
  // Once, on the main thread, when the loop is ready and the windows exist.
  std::function<void(App&)> setup;
  // Every run event; for CloseRequested a true answer refuses the close.
  std::function<bool(App&, RunEvent, const std::string& window)> on_run_event;
  // Arguments (program path first) and working directory of a later start.
  std::function<void(App&, const std::vector<std::string>&, const std::string& cwd)> on_second_instance;
  // A registered global shortcut was pressed (releases are not reported).
  std::function<void(App&, const std::string& accelerator)> on_shortcut;
};

// Registers the extensions in their order (single instance first), builds the shell from the
// context and runs the event loop. Returns the loop's exit code; a second start hands its
// arguments to the running instance and returns 0. `automation` lets a WebDriver session drive
// the windows. Throws cv::Error when the shell cannot be built.
int run(AppContext context, Hooks hooks, int argc, char** argv, bool automation);

}  // namespace cv::shell
