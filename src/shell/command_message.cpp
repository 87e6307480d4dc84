#include "shell/shell.hpp"

namespace cv::shell {

std::optional<std::int64_t> read_command_message(std::string_view text, CommandRequest& req) {
  RepeatedKeys repeated;
  ParseOptions options;
  // A member of the message itself given twice leaves which command, call or arguments were meant
  // open; inside `args` the argument readers judge repeats, refusing an argument given twice.
  options.duplicate_error_if = [](int depth, std::string_view) { return depth == 1; };
  options.repeated = &repeated;
  try {
    Json msg = parse_json(text, options);
    req.name = msg.at("name").get<std::string>();
    req.raw_payload = msg.value("raw", false);
    if (auto args = msg.find("args"); args != msg.end()) req.args = std::move(*args);
    req.repeated = std::move(repeated).below("args");
    if (auto id = msg.find("id"); id != msg.end() && id->is_number_integer()) return id->get<std::int64_t>();
    return std::nullopt;
  } catch (const Error& e) {
    throw Error("malformed command message", e);
  } catch (const std::exception& e) {
    throw Error("malformed command message", Error(e.what()));
  }
}

}  // namespace cv::shell
