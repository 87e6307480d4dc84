#pragma once
// The shell's own extensions as the page reaches them: "plugin:<extension>|<operation>" calls for
// the calling window, the event bus, native dialogs, the opener, the process and the updater.
#include <filesystem>
#include <string>

#include "shell/shell.hpp"

typedef struct _GtkWindow GtkWindow;

namespace cv::shell {

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual App& app() = 0;
  virtual const AppContext& context() const = 0;
  virtual GtkWindow* gtk_window(const std::string& label) = 0;
  virtual void request_close(const std::string& label) = 0;
  virtual void start_dragging(const std::string& label) = 0;
  virtual void restart() = 0;
  virtual void emit_to(const std::string& label, const std::string& event,
                       const std::string& payload_json) = 0;
  virtual void allow_file(const std::filesystem::path& file) = 0;
};

// Answers one plugin call from the window `window` through req.respond.
void handle_plugin(PluginHost& host, const std::string& window, CommandRequest& req);
// Hands a URL to the desktop's default handler.
void open_uri_externally(const char* uri);

}  // namespace cv::shell
