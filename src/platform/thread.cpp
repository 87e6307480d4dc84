/*
 * Starts threads through a given starter and turns its std::system_error into the program's own
 * Error.
 */
#include "platform/thread.hpp"

#include <system_error>

#include "platform/error.hpp"

namespace cv {

std::thread plain_thread(std::function<void()> body) { return std::thread(std::move(body)); }

std::thread start_thread(const ThreadStarter& start, const std::string& what, std::function<void()> body) {
  try {
    return start(std::move(body));
  } catch (const std::system_error& e) {
    const auto& category = e.code().category();
    // Codes of these two categories are errno values here, which os_error can word; others keep
    // their own text.
    if (category == std::generic_category() || category == std::system_category())
      throw Error(what, os_error(e.code().value()));
    throw Error(what, Error(e.what()));
  }
}

}  // namespace cv
