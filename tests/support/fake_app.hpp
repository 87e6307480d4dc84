#pragma once
// A recording application handle for the set-up hooks and commands, without a window system.
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace cv::test {

class FakeApp : public shell::App {
 public:
  std::vector<std::string> calls;  // "show main", "exit 0", ...
  std::vector<std::string> windows = {"main"};
  bool exit_delivers = true;

  // Any thread may post, as to the real shell; the test runs what was posted on its own thread.
  bool post(std::function<void()> fn) override {
    std::lock_guard lock(posted_mu_);
    posted_.push_back(std::move(fn));
    return true;
  }
  bool has_posted() const {
    std::lock_guard lock(posted_mu_);
    return !posted_.empty();
  }
  void run_posted() {
    std::vector<std::function<void()>> p;
    {
      std::lock_guard lock(posted_mu_);
      p.swap(posted_);
    }
    for (auto& f : p) f();
  }
  void emit(const std::string& e, const std::string& payload) override {
    calls.push_back("emit " + e + " " + payload);
  }
  bool has_window(const std::string& l) override {
    return std::find(windows.begin(), windows.end(), l) != windows.end();
  }
  void open_window(const shell::WindowDef& d) override {
    calls.push_back("open " + d.label + " " + d.page);
    windows.push_back(d.label);
  }
  bool show(const std::string& l) override { return record("show", l); }
  bool unminimize(const std::string& l) override { return record("unminimize", l); }
  bool focus(const std::string& l) override { return record("focus", l); }
  bool hide(const std::string& l) override { return record("hide", l); }
  bool is_visible(const std::string& l) override { return has_window(l); }
  bool exit(int code) override {
    calls.push_back("exit " + std::to_string(code));
    return exit_delivers;
  }
  std::optional<std::filesystem::path> resource_dir() override {
    return std::filesystem::path("/opt/corvane");
  }
  void allow_file_scope(const std::filesystem::path& d) override { calls.push_back("scope " + d.string()); }
  void set_file_scope_dir(const std::string& name, const std::filesystem::path& d) override {
    calls.push_back("scope " + name + " " + d.string());
  }
  void register_shortcut(const std::string& a) override { calls.push_back("shortcut " + a); }
  void unregister_shortcuts() override {}

 private:
  mutable std::mutex posted_mu_;
  std::vector<std::function<void()>> posted_;

  bool record(const char* op, const std::string& l) {
    calls.push_back(std::string(op) + " " + l);
    return has_window(l);
  }
};

// The application handle is written once per process and never cleared, so the tests that need
// it share this one, which lives as long as the process.
inline FakeApp& shared_app() {
  static FakeApp app;
  return app;
}

}  // namespace cv::test
