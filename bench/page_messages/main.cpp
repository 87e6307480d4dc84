// A page message whose arguments repeat keys, read as the window's message handler reads it and
// answered through the dispatcher: the time on the window's thread (the read), the time to the
// answer, and the memory added at the peak, against a message of as many distinct keys.
// Prints its figures; asserts nothing.
// Usage: bench_page_messages [repeats]
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "../common/peak_memory.hpp"
#include "lib/dispatcher.hpp"
#include "shell/shell.hpp"
#include "support/test_support.hpp"

namespace {

// {"id":1,"name":"save_server","args":{<outer>:{"address":"host",<members>}}}
std::string message(const std::string& outer, size_t members, bool distinct, size_t key_bytes) {
  std::string text = R"({"id":1,"name":"save_server","args":{")" + outer + R"(":{"address":"host")";
  text.reserve(text.size() + members * (key_bytes + 8) + 8);
  std::string key(key_bytes, 'k');
  for (size_t i = 0; i < members; ++i) {
    if (distinct) {
      const std::string n = std::to_string(i);
      key.replace(key.size() - n.size(), n.size(), n);
    }
    text.append(",\"").append(key).append("\":1");
  }
  return text + "}}}";
}

void run(const char* what, const std::string& text) {
  cv::shell::CommandRequest req;
  const auto [read_s, read_mb] = cv::bench::measure([&] { cv::shell::read_command_message(text, req); });
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  std::string answer;
  const auto [answer_s, answer_mb] = cv::bench::measure([&] {
    cv::shell::CommandRequest call;
    call.respond = [&](bool, const std::string& t) {
      std::lock_guard lock(mu);
      answered = true;
      answer = t;
      cv.notify_all();
    };
    cv::shell::read_command_message(text, call);
    cv::invoke_handler(call);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answered; });
  });
  std::printf("%-44s %8.2f MB %9.3f s %8.1f MB %9.3f s %8.1f MB  %.60s\n", what, double(text.size()) / 1e6,
              read_s, read_mb, answer_s, answer_mb, answer.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t repeats = argc > 1 ? std::stoul(argv[1]) : 100000;
  cv::test::IsolatedHome home;
  std::printf("%-44s %11s %11s %11s %11s %11s\n", "message", "size", "read", "read peak", "answer",
              "answer peak");
  run("distinct keys", message("server", repeats, true, 42));
  run("one key repeated", message("server", repeats, false, 42));
  run("one key repeated, twice as many", message("server", 2 * repeats, false, 42));
  run("2,000 repeats under a 100 KB key", message(std::string(100000, 'o'), 2000, false, 1));
  return 0;
}
