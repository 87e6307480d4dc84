#pragma once
// The page's command vocabulary. Every module registers its own commands with register_commands();
// the dispatcher only collects them. A body reads its arguments in order through Args, then
// returns its JSON answer or throws: cv::Error (answered with its chain text and logged at ERROR
// with the target corvane_client_lib), cv::PlainError (answered unchanged, not logged), or
// ArgError (thrown by Args, answered as "invalid args ...", not logged).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "platform/error.hpp"

namespace cv {

class ArgError : public std::exception {
 public:
  ArgError(std::string key, std::string command, std::string reason);
  const std::string& text() const { return text_; }  // "invalid args `{key}` for command `{cmd}`: {reason}"
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The named arguments of one request, read by key in the command's reading order.
class Args {
 public:
  // `raw_payload`: the caller sent bytes instead of a JSON object (no named arguments).
  // `repeated`: the keys the caller's text gave twice inside the argument object, the argument
  // object as their outermost value (a parsed value holds each key once; only the text tells). An
  // argument given twice is refused as it is read ("duplicate field `{key}`"); a member no reader
  // asks for is ignored, given twice or not.
  Args(std::string command, Json args, bool raw_payload = false, RepeatedKeys repeated = {});

  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  uint32_t u32(const char* key) const;
  uint64_t u64(const char* key) const;
  int64_t i64(const char* key) const;
  bool boolean(const char* key) const;
  std::vector<std::string> texts(const char* key) const;
  std::optional<double> opt_number(const char* key) const;
  const Json& value(const char* key) const;  // any JSON value; the key must be present
  std::optional<Json> opt_value(const char* key) const;
  // Any JSON value, for a record reader that refuses some keys given twice: `refused` is asked for
  // each key repeated inside the value with the depth of its object, counted as ParseOptions counts
  // in a whole text (1: the value itself); the first one it refuses is the argument error
  // "duplicate field `{key}`".
  const Json& record(const char* key,
                     const std::function<bool(int depth, std::string_view key)>& refused) const;

  const std::string& command() const { return command_; }
  const Json& raw() const { return args_; }

 private:
  const Json& need(const char* key) const;
  std::string command_;
  Json args_;
  bool raw_payload_;
  RepeatedKeys repeated_;
};

// "invalid type: {found}, expected {expected}" / "invalid value: {found}, expected {expected}" in
// the JSON reader's wording; `expected` is e.g. "a string", "u32", "a boolean".
std::string json_type_mismatch(const Json& found, std::string_view expected);

enum class RunsOn { Main, Task };

// Values of the request that are not arguments, for bodies that need them. Empty for now: the
// application and other subsystems are reached through the services seam (core/services.hpp).
struct CommandContext {};

using CommandBody = std::function<OrderedJson(const Args&, const CommandContext&)>;

struct Command {
  RunsOn runs_on;
  CommandBody body;
};

class CommandRegistry {
 public:
  // Registers one command; a name registered twice is a programming error (throws).
  void add(std::string name, RunsOn runs_on, CommandBody body);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Turns a failed body into its answer text (the chain form), logging chained errors at ERROR
// with the target corvane_client_lib. Call inside a catch block.
std::string log_command_error();
std::string log_command_error(const Error& e);

}  // namespace cv
