/*
 * Builds error texts and turns the exception in flight into an Error, which with_context then
 * wraps in one more link. Both constructors fill the chain before rendering, so text and chain
 * agree.
 */
#include "platform/error.hpp"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace cv {

Error::Error(std::string message) : chain_{std::move(message)} { render(); }

Error::Error(std::string context, const Error& cause) {
  chain_.reserve(cause.chain_.size() + 1);
  chain_.push_back(std::move(context));
  chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
  render();
}

void Error::render() {
  text_.clear();
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i) text_ += ": ";
    text_ += chain_[i];
  }
}

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* desc = strerror_r(errnum, buf, sizeof buf);
  return std::string(desc) + " (os error " + std::to_string(errnum) + ")";
}

Error os_error(int errnum) { return Error(os_error_text(errnum)); }

Error current_error() {
  try {
    // Rethrown to be sorted by type; with no exception being handled, this would end in
    // std::terminate.
    throw;
  } catch (const Error& e) {
    return e;
  } catch (const PlainError& e) {
    return Error(e.text());
  } catch (const std::filesystem::filesystem_error& e) {
    // Leaves out the paths that what() would include.
    return os_error(e.code().value());
  } catch (const std::system_error& e) {
    // Only these categories hold errno numbers; another's code would read as an unrelated OS
    // error.
    if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
      return os_error(e.code().value());
    return Error(e.what());
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unknown error");
  }
}

}  // namespace cv
