#include "core/modes.hpp"

#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/error.hpp"

namespace cv {

namespace {

// How one mode reads its arguments and reports its outcome.
struct ModeDef {
  const char* name;
  const char* defaults[3];   // for absent arguments (null: none)
  size_t required;           // leading arguments that must be given
  const char* fail_prefix;   // the failure line is this prefix and the error's chain form
  bool fail_on_stderr;       // failure on standard error with exit code 1, else standard output and 0
  const char* success_line;  // printed after successful work (empty: none)
  const char* what;          // for the message of a mode that this build does not provide
};

const std::vector<ModeDef>& mode_defs() {
  static const std::vector<ModeDef> table = {
      {"--compat", {""}, 0, "error: ", false, "", "the mod compatibility check"},
      {"--import", {""}, 0, "error: ", false, "", "pack import"},
      {"--install", {}, 3, "error: ", false, "", "content installation"},
      {"--selftest", {"1.21.4", "fabric"}, 0, "SELFTEST ERROR: ", true, "", "the self-test"},
      {"--world-test", {}, 0, "error: ", false, "", "the world relay test"},
      {"--social-test", {}, 0, "login failed: ", false, "", "the social service"},
      {"--modpack-test",
       {"fabulously-optimized"},
       0,
       "MODPACK TEST ERROR: ",
       true,
       "MODPACK TEST OK",
       "the modpack test"},
      {"--optimize-plan", {""}, 0, "OPTIMIZE PLAN ERROR: ", true, "", "the optimizer"},
      {"--optimize-apply", {""}, 0, "OPTIMIZE ERROR: ", true, "", "the optimizer"},
      {"--optimize-undo", {""}, 0, "OPTIMIZE ERROR: ", true, "", "the optimizer"},
  };
  return table;
}

const ModeDef* find_mode(const std::string& name) {
  for (const auto& s : mode_defs()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

std::mutex g_modes_mu;
std::map<std::string, ModeFn>& registry() {
  static std::map<std::string, ModeFn> modes;
  return modes;
}

ModeFn registered(const std::string& name) {
  std::lock_guard lock(g_modes_mu);
  auto it = registry().find(name);
  return it == registry().end() ? ModeFn() : it->second;
}

}  // namespace

const std::vector<std::string>& hidden_mode_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& s : mode_defs()) out.emplace_back(s.name);
    return out;
  }();
  return names;
}

void register_hidden_mode(const std::string& name, ModeFn fn) {
  if (!find_mode(name)) throw std::logic_error("not a hidden mode: " + name);
  std::lock_guard lock(g_modes_mu);
  registry()[name] = std::move(fn);
}

void clear_hidden_modes_for_tests() {
  std::lock_guard lock(g_modes_mu);
  registry().clear();
}

std::optional<int> run_hidden_mode(const std::vector<std::string>& args) {
  return run_hidden_mode(args, std::cout, std::cerr);
}

std::optional<int> run_hidden_mode(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err) {
  if (args.empty()) return std::nullopt;
  const ModeDef* mode = find_mode(args[0]);
  if (!mode) return std::nullopt;

  ModeArgs mode_args{mode->name, {}};
  for (size_t i = 0; i < 3; ++i) {
    // An argument given as the empty text stays empty; defaults fill only absent ones.
    std::optional<std::string> value;
    if (i + 1 < args.size()) {
      value = args[i + 1];
    } else if (mode->defaults[i]) {
      value = mode->defaults[i];
    }
    mode_args.params.push_back(std::move(value));
  }

  std::string closing;
  std::optional<std::string> failure;
  try {
    if (args.size() < 1 + mode->required) {
      throw Error(std::string(mode->name) + " needs an instance id, a content source and a project id");
    }
    ModeFn fn = registered(mode->name);
    if (!fn) throw Error(std::string(mode->what) + " is not part of this program");
    // The work runs on this thread; tasks it starts run on the process's runtime, which exists
    // for this mode alone since the desktop shell is never built alongside it.
    closing = fn(mode_args, out);
  } catch (const PlainError& e) {
    failure = e.text();
  } catch (...) {
    failure = current_error().text();
  }

  if (failure) {
    std::ostream& stream = mode->fail_on_stderr ? err : out;
    stream << mode->fail_prefix << *failure << '\n';
    stream.flush();
    out.flush();
    return mode->fail_on_stderr ? 1 : 0;
  }
  if (!closing.empty()) out << closing << '\n';
  if (*mode->success_line) out << mode->success_line << '\n';
  out.flush();
  return 0;
}

}  // namespace cv
