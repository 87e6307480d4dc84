#include "shell/shell.hpp"

namespace cv::shell {

std::optional<std::int64_t> read_command_message(std::string_view text, CommandRequest& req) {
  std::vector<RepeatedKey> repeated;
  ParseOptions options;
  options.repeated = &repeated;  // later members win; the argument readers that refuse them look here
  try {
    Json msg = parse_json(text, options);
    req.name = msg.at("name").get<std::string>();
    req.raw_payload = msg.value("raw", false);
    if (auto args = msg.find("args"); args != msg.end()) req.args = std::move(*args);
    for (auto& r : repeated) {
      if (r.path.empty() || r.path.front() != "args") continue;
      r.path.erase(r.path.begin());
      req.repeated.push_back(std::move(r));
    }
    if (auto id = msg.find("id"); id != msg.end() && id->is_number_integer()) return id->get<std::int64_t>();
    return std::nullopt;
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

}  // namespace cv::shell
