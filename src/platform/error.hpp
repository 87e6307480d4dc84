#pragma once
// The one error mechanism: operations throw cv::Error, whose chain of messages runs from the
// outermost context to the root cause. Its text form is the chain joined by ": ".
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace cv {

class Error : public std::exception {
 public:
  explicit Error(std::string message);
  // A new outermost link `context` over the whole chain of `cause`.
  Error(std::string context, const Error& cause);

  const std::vector<std::string>& chain() const { return chain_; }
  // The outermost message alone, without its causes.
  const std::string& message() const { return chain_.front(); }
  // The chain form: every link joined by ": ".
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  void render();
  std::vector<std::string> chain_;
  std::string text_;
};

// A user-facing text of a command's own making: answered as it stands and not logged.
class PlainError : public std::exception {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// "{description} (os error N)", the rendering of every operating-system error.
std::string os_error_text(int errnum);
Error os_error(int errnum);
// The current exception as an Error (std::filesystem errors and std::exception included).
Error current_error();
// Rethrows whatever `fn` throws as an Error with `context` as its new outermost link.
template <class F>
auto with_context(const std::string& context, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const PlainError&) {
    throw;
  } catch (...) {
    throw Error(context, current_error());
  }
}

}  // namespace cv
